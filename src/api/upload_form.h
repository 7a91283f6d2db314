#pragma once
// A multipart form whose file part is streamed to a temporary file under
// the temporary folder (config::TempDir) as it arrives, so an upload never sits in memory.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/http.h"

namespace api {

// The name of the file part of the upload forms.
inline constexpr const char* kFilePart = "file";
// The text when the form has no file part "file".
inline constexpr const char* kNoFilePart = "missing file part \"file\"";

class UploadForm {
 public:
  UploadForm() = default;
  UploadForm(const UploadForm&) = delete;
  UploadForm& operator=(const UploadForm&) = delete;
  // Removes the temporary file.
  ~UploadForm();

  // Reads the form of r. The first part named "file" that carries a file
  // name is written to a temporary file; of every field named in `fields`
  // the first value is kept (at most kMaxField bytes). Fails with the
  // multipart reader's text, a write error of the temporary file, or
  // kNoFilePart when the form held no file part.
  base::Status Read(server::Request& r, const std::vector<std::string>& fields);

  // The client's file name of the file part.
  const std::string& filename() const { return filename_; }
  // The field's first value, nullptr when the form had no such field.
  const std::string* Field(const std::string& name) const;

  // Calls sink with the uploaded content in pieces; stops at sink's error.
  base::Status ReadContent(const std::function<base::Status(std::string_view)>& sink) const;
  // Creates path (0666 before the file-creation mask) or empties it, without
  // following a link in its last component, and copies the content into it.
  // Missing parent directories are not created.
  base::Status CopyTo(const std::string& path) const;

  static constexpr size_t kMaxField = 64 * 1024;

 private:
  std::string temp_path_;
  int temp_fd_ = -1;
  bool has_file_ = false;
  std::string filename_;
  std::map<std::string, std::string> fields_;
};

}  // namespace api
