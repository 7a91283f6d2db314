// Placeholder definitions of the API handlers until their own files land.
// Each answers nothing; the file goes away when the handlers are written.
#include "api/handlers.h"

namespace api {

void AvailableTemplate::GET(Request&) {}
void Info::GET(Request&) {}
void UserTemplate::GET(Request&) {}
void UserTemplate::POST(Request&) {}
void UserTemplate::PUT(Request&) {}
void UserTemplate::DELETE(Request&) {}
void Custom::GET(Request&) {}
void Custom::POST(Request&) {}
void Custom::PUT(Request&) {}
void Custom::DELETE(Request&) {}
void Crons::GET(Request&) {}
void Crons::POST(Request&) {}
void Scripts::GET(Request&) {}
void Scripts::POST(Request&) {}
void Scripts::DELETE(Request&) {}
void LogApi::GET(Request&) {}
void PUSH::GET(Request&) {}
void PUSH::POST(Request&) {}
void Repos::GET(Request&) {}
void Repos::POST(Request&) {}
void Repo::GET(Request&) {}
void Repo::POST(Request&) {}
void Repo::PUT(Request&) {}
void Repo::DELETE(Request&) {}
void System::GET(Request&) {}
void Run::POST(Request&) {}
void Push::POST(Request&) {}
void File::Open(Request&) {}
void File::Upload(Request&) {}
void File::List(Request&) {}

}  // namespace api
