// Compression of byte strings (one zlib stream) and reading and adding
// entries of zip archive files. Every operation returns 0 on success and -1
// on failure; on failure outputs and files are left as they were.
#pragma once

#include <cstddef>
#include <string>

namespace kovra {
namespace commons {
namespace zip {

// Inflated documents must fit in this many bytes.
constexpr std::size_t kUncompressLimit = 65536;

// Compresses the input as one zlib stream at the default level.
int compress_to_buffer(const std::string& input, std::string& output);

// Inflates one zlib stream of at most kUncompressLimit inflated bytes.
int uncompress_to_buffer(const std::string& input, std::string& output);

// Extracts the named entry of the archive into memory. Stored and deflated
// entries are read; sizes and CRC are checked. When several entries carry
// the name, the last one in the directory is read.
int unzip_to_buffer(const std::string& archive_path, const std::string& entry_name,
                    std::string& output);

// Extracts the named entry into a file of that name under the target
// directory (which must exist), creating or replacing it. Subdirectories in
// the name are created inside the target directory. Names that could leave
// it are refused: absolute names, empty, "." or ".." components,
// backslashes, and any symbolic link met on the way. Returns -1 unless the
// file was written whole.
int unzip_to_file(const std::string& archive_path, const std::string& entry_name,
                  const std::string& target_dir);

// As above, into the directory that holds the archive.
int unzip_to_file(const std::string& archive_path, const std::string& entry_name);

// Adds the data as an entry of the archive file, in place (the file is
// created when it does not exist; an empty file counts as an empty archive).
// Data is deflated at level 9, or stored when that does not make it smaller.
// An entry of the same name already present is replaced: its directory
// record is dropped and its bytes stay behind unreferenced, so every reader
// sees only the new entry. Archives that would need 64-bit sizes, offsets or
// counts are refused.
int add_to_zip_from_buffer(const std::string& archive_path, const std::string& entry_name,
                           const std::string& data);

// As above with the whole contents of the source file, which must not be
// empty.
int add_to_zip_from_file(const std::string& archive_path, const std::string& entry_name,
                         const std::string& source_path);

}  // namespace zip
}  // namespace commons
}  // namespace kovra
