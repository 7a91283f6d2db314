#include "drivers/base.h"

#include "base/text.h"

namespace drivers {

void Runer::Result() { qd_.logger->Println(base::Sprintf("[%v]%v,%v\n", {qd_.name, qd_.username, "开始签到:"})); }

void Runer::AddHeader(const std::string& name, const std::string& value) {
  qd_.header[base::CanonicalHeaderKey(name)].push_back(value);
}

reqkit::Reqkit& Runer::Client() {
  if (!client_) {
    reqkit::ReqkitConfig config;
    config.header = qd_.header;
    client_ = std::make_unique<reqkit::Reqkit>(std::move(config));
  }
  return *client_;
}

}  // namespace drivers
