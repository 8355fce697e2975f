// The two cache files of the data directory, one compact-encoded struct
// each from byte 0: a CacheDocument in "kovrasdk.dat", a
// ReportCacheDocument in "kovrareport.dat" (cache_file.h reads and writes
// them); and the record a downloaded policy profile arrives in.
//
// Field ids and types are fixed by the files already on users' disks;
// never renumber or retype a field.

namespace cpp kovra.rtc.cache
namespace py cache_items

// An entry of the older DNS map: kept as read, never consulted.
struct DnsItem {
  1: i64 expired
  2: list<i32> ipList
}

// The answer for one host on one network.
struct DnsItem2 {
  1: i64 expired
  2: list<string> ipList
}

// The cached policy profile.
struct Policy {
  1: i64 expired
  2: optional string params
}

struct CacheDocument {
  1: optional map<string, map<string, DnsItem>> dnsList
  2: optional string lastSid
  3: optional string failedSid
  4: optional Policy policy
  5: optional map<string, map<string, DnsItem2>> dnsList2
  6: optional string installId
}

// A policy profile as downloaded; only ever decoded.
struct PolicyDocument {
  1: i32 version
  2: optional string params
}

// One undelivered report. Id 2 is not used.
struct ReportCacheItem {
  1: i64 sent_ts
  3: string payload
  4: i32 level
}

struct ReportCacheDocument {
  1: optional map<i64, ReportCacheItem> reportCacheList
}
