// Small system helpers of the engine core: identity, locations, device
// description, memory figure, thread naming, the last socket error, hex
// digits, URL escaping and the joining of lists for log lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovra {
namespace commons {

struct address_info_v2;

// Accepted by set_thread_priority for the callers' sake; it has no effect.
enum ThreadPriority {
  kThreadPriorityLow = 1,
  kThreadPriorityNormal = 2,
  kThreadPriorityHigh = 3,
  kThreadPriorityHighest = 4,
  kThreadPriorityRealtime = 5,
};

// A new random (version 4) UUID as 32 upper-case hex digits, no dashes.
std::string uuid();

// The directory where the engine reads its configuration file:
// $XDG_CONFIG_HOME/Kovrant, by default ~/.config/Kovrant. Not created here.
std::string get_config_dir();
// The directory of the engine's caches: $XDG_DATA_HOME/Kovrant, by default
// ~/.local/share/Kovrant. Not created here: whoever writes into it creates
// it.
std::string get_data_dir();
// The program's own log folder: the data directory's "Logs" (where the
// macOS design has the data directory's "../Logs", a folder there that
// other programs share; here it is the program's own). Not created here.
std::string get_log_dir();
// The log folder of a given data directory.
std::string log_dir_of(const std::string& data_dir);

// "model/machine/Linux/major.minor.patch" (kernel release), at most 255
// characters. The model comes from the DMI product name ("Linux" when that
// cannot be read).
std::string device_id();
// "model/machine".
std::string device_type();

// Resident memory of this process in bytes (low 32 bits); false when it
// cannot be read.
bool getMemoryUsage(uint32_t& bytes);

// Names the calling thread. The kernel keeps at most 15 bytes of a name;
// longer names are cut (at a character boundary) and the full name logged.
void set_thread_name(const char* name);
int set_thread_priority(ThreadPriority priority);

// Starts the system's socket library once per process (Windows'); false
// when it cannot be started.
bool start_socket_library();

// Keeps a hang-up of the controlling terminal from ending the process;
// false when that cannot be set (Windows has no such signal: true).
bool ignore_hangup_signal();

// The calling thread's last system error number.
int socket_error();
// The last socket call's error as the C library's error number (EWOULDBLOCK,
// ENOBUFS, ...): errno where the system sets it there; Windows' socket
// errors mapped onto those names, others passed on as they are.
int socket_errno();
// The system's text for an error number.
std::string socket_error_to_string(int error);

// '0'-'9' for 0-9, 'A'-'F' for 10-15.
char from_hex(uint8_t value);
// Value of a hex digit ('A'-'Z' give c - 55, 'a'-'z' c - 87, '0'-'9' their
// value); anything else comes back as itself.
uint8_t to_hex(uint8_t c);

// Letters, digits and "-._~" are kept, a space becomes '+', every other
// byte becomes %XY.
std::string url_encode(const std::string& text);
// '+' becomes a space, %XY a byte; a '%' without two characters behind it
// is dropped.
std::string url_decode(const std::string& text);

// The elements one after another with sep between them.
std::string make_string(const std::vector<uint32_t>& list, const std::string& sep);
// Each address in its "address:port" form.
std::string make_string(const std::vector<address_info_v2>& list, const std::string& sep);

}  // namespace commons
}  // namespace kovra
