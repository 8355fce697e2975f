// The file system calls the zip archive code makes, each platform's own:
// whole-file reads, patching an archive in place, and writing an extracted
// entry without following anything already inside the target folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kovra {
namespace commons {
namespace zip_files {

// Reads a whole regular file; sets missing (when given) when it does not
// exist. False on any failure, also when the file changed while read.
bool read_regular_file(const std::string& path, std::string& out, bool* missing = nullptr);

// An archive opened for writing in place (made when missing).
class patch_file {
 public:
  explicit patch_file(const std::string& path);
  ~patch_file();
  patch_file(const patch_file&) = delete;
  patch_file& operator=(const patch_file&) = delete;

  bool is_open() const;
  bool write_at(const std::string& bytes, uint64_t offset);
  bool truncate(uint64_t size);
  // False when closing reports an error (the last writes may be lost).
  bool close();

 private:
  intptr_t handle_;
};

bool remove_file(const std::string& path);

// Writes bytes to target_dir/parts[0]/.../parts[n-1], making the folders
// on the way; refuses (and leaves nothing behind) when a component already
// there is a link or not a folder, or the leaf is not a regular file. 0 or
// -1.
int write_confined(const std::string& target_dir, const std::vector<std::string>& parts,
                   const std::string& bytes);

// Local time of a time_t; false when it cannot be converted.
bool local_time(time_t seconds, struct tm& out);

}  // namespace zip_files
}  // namespace commons
}  // namespace kovra
