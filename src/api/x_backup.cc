// GET /api/x/backup: the store as one .tar.gz; POST /api/x/restore: puts an
// uploaded backup in place of the store. Both hold every account's data,
// so only an account of level 9 may call them.
#include <unistd.h>

#include <cstdio>

#include "api/common.h"
#include "api/handlers.h"
#include "api/upload_form.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/rand.h"
#include "config/config.h"
#include "controller/backup.h"
#include "store/store.h"

namespace api {
namespace {

constexpr const char* kNotAdmin = "仅管理员可备份或恢复";

bool IsAdmin(int64_t user_id) {
  auto row = store::First<store::User>({store::Eq("id", user_id)});
  return row && row->level == 9;
}

struct RemoveFile {
  std::string path;
  ~RemoveFile() { ::unlink(path.c_str()); }
};

}  // namespace

void XBackup::GET(Request& r) {
  if (std::string why = CrossSiteRefusal(r); !why.empty()) return server::SendStatus(r, 403, why);
  if (!IsAdmin(r.user_id)) return server::ReplyError(r, base::Error{kNotAdmin});
  if (auto s = base::MkdirAll(config::TempDir()); !s) return server::ReplyError(r, s.error());
  // The archive is written to a file and sent from it; the file is gone
  // once the answer's open handle is closed.
  RemoveFile file{base::PathJoin({config::TempDir(), "backup-" + base::Rand(12) + ".tar.gz"})};
  if (auto s = controller::BackupStore(file.path); !s) return server::ReplyError(r, s.error());
  base::ServiceTime now = base::NewTime();
  char name[64];
  std::snprintf(name, sizeof name, "vennick-backup-%04d%02d%02d-%02d%02d%02d.tar.gz", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  r.SetHeader("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
  r.SetHeader("Cache-Control", "no-store");
  server::SendFile(r, file.path);
}

void XBackup::Restore(Request& r) {
  if (!IsAdmin(r.user_id)) {
    r.CloseConnection();
    return server::ReplyError(r, base::Error{kNotAdmin});
  }
  UploadForm form;
  if (auto s = form.Read(r, {}); !s) return server::ReplyError(r, s.error());
  if (auto s = base::MkdirAll(config::TempDir()); !s) return server::ReplyError(r, s.error());
  RemoveFile file{base::PathJoin({config::TempDir(), "restore-" + base::Rand(12) + ".tar.gz"})};
  if (auto s = form.CopyTo(file.path); !s) return server::ReplyError(r, s.error());
  server::Reply(r, controller::RestoreStore(file.path));
}

}  // namespace api
