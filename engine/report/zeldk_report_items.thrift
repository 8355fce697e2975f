// The report records: every report the engine builds for the report server
// is one ReportItem whose uri names the member it carries. Serialised with
// the compact protocol, the struct alone (no message header, no length).
//
// Field ids and types are the report server's; never renumber or retype a
// field. 8-bit fields are declared i8 (the wire type of byte). No field is
// required and none has a default value: a setter flags an optional field
// only, and default fields are always written.

namespace cpp io.kovra.pimlo
namespace py zeldk_report_items

struct ZeldkHeader {
  1: optional string sid
  2: optional string cname
  3: optional i64 cid
  4: optional i64 lts
  5: optional string ip
  6: optional i64 uid
  7: optional bool success
  8: optional i64 elapse
  9: optional i64 peer
}

struct EncryptedItem {
  1: optional i32 encType
  2: optional binary key1
  3: optional binary key2
  4: optional binary key3
  5: optional binary key4
  10: optional binary payload
}

// Counters, session, signalling and media.

struct ZeldkCounterItem {
  1: optional string name
  2: optional i64 lts
  3: optional i32 value
  4: optional i32 id
  5: optional i32 tagErrorCode
}

struct ZeldkCounter {
  1: optional ZeldkHeader header
  2: optional list<ZeldkCounterItem> items
}

struct ZeldkSession {
  1: optional ZeldkHeader header
  5: optional string vk
  6: optional string ver
  7: optional i32 net1
  8: optional i32 net2
  9: optional string localIp
  10: optional string ssid
  11: optional string bssid
  12: optional i32 siglevel
  13: optional i32 rssi
  14: optional i32 os1
  15: optional string did
  16: optional i32 pnq
  17: optional i32 lost
  18: optional string info
  19: optional string lsid
  20: optional i32 channelMode
  21: optional string cheVer
  22: optional i32 sdkBuildNumber
  23: optional i32 cheBuildNumber
  24: optional string fsid
  25: optional i32 channelProfile
  26: optional i32 netSubType
  27: optional i32 clientType
  28: optional i32 appCategory
  29: optional i32 clientRole
  30: optional string installId
}

struct ZeldkZelk {
  1: optional ZeldkHeader header
  5: optional i32 ec
  6: optional i32 sc
  7: optional string serverIp
  8: optional bool firstSuccess
  9: optional i32 responseTime
  10: optional list<string> serverIpList
  11: optional string ssid
  12: optional string bssid
}

struct ZeldkZel {
  1: optional ZeldkHeader header
  5: optional i32 ec
  6: optional i32 sc
  7: optional string serverIp
  8: optional list<string> zelList
  9: optional bool firstSuccess
  10: optional i32 channelCount
  11: optional i32 responseTime
}

struct ZeldkChan {
  1: optional ZeldkHeader header
  5: optional i32 chm
}

struct ZeldkQuit {
  1: optional ZeldkHeader header
  2: optional i32 dnsParsedTime
}

struct ZeldkPeer {
  1: optional ZeldkHeader header
  2: optional i64 peerUid
}

struct ZeldkViLocalFrame {
  1: optional ZeldkHeader header
  2: optional i32 height
  3: optional i32 width
}

struct ZeldkViRemoteFrame {
  1: optional ZeldkHeader header
  2: optional i64 peerUid
  3: optional i32 height
  4: optional i32 width
  5: optional string codec
}

struct ZeldkRating {
  1: optional ZeldkHeader header
  2: optional string vk
  3: optional i32 rating
  4: optional string description
}

struct ZeldkACodec {
  1: optional ZeldkHeader header
  2: optional string codec
  3: optional i32 frames
  4: optional i32 interleaves
}

struct ZeldkNetOb {
  1: optional ZeldkHeader header
  2: optional binary payload
}

// The capital S is the report server's spelling.
struct ZeldkDeviceStatChange {
  1: optional ZeldkHeader header
  2: optional i32 deviceType
  3: optional i32 StateType
}

// Peer-to-peer, errors, network and video streams.

struct ZeldkP2PStartStun {
  1: optional ZeldkHeader header
  2: optional i64 peerUid
  3: optional i64 openTs
  4: optional i64 joinIceTs
}

struct ZeldkP2PSendDataBeginning {
  1: optional ZeldkHeader header
  2: optional i64 peerUid
  3: optional i64 openTs
  4: optional i64 joinIceTs
  5: optional i64 startStunTs
  6: optional i64 succStunTs
}

struct ZeldkP2PJoinIce {
  1: optional ZeldkHeader header
  2: optional i64 peerUid
  3: optional i64 openTs
  4: optional map<string, string> externalAddresses
  5: optional list<string> localAddress
}

struct ZeldkP2PSuccStun {
  1: optional ZeldkHeader header
  2: optional i64 peerUid
  3: optional i64 openTs
  4: optional i64 joinIceTs
  5: optional i64 startStunTs
  6: optional i32 peerIP
  7: optional i16 peerPort
  8: optional string peerAddr
}

struct ZeldkP2POpen {
  1: optional ZeldkHeader header
}

struct ZeldkErrorCodeItem {
  1: i64 lts
  2: i32 error
}

struct ZeldkErrorCode {
  1: optional ZeldkHeader header
  2: optional list<ZeldkErrorCodeItem> errorList
}

struct ZeldkP2PSwitch {
  1: optional ZeldkHeader header
  2: optional i16 status
  3: optional i64 reportTs
}

struct ZeldkP2PStunStat {
  1: optional ZeldkHeader header
  2: optional i16 code
  3: optional string stunId
  4: optional string resource
  5: optional string fromId
  6: optional string toId
  7: optional string sourceIp
  8: optional string destIp
}

struct ZeldkNetworkInformation {
  1: optional ZeldkHeader header
  2: optional i32 networkType
  3: optional i32 networkSubType
  4: optional string localIp
  5: optional string ssid
  6: optional string bssid
  7: optional i32 siglevel
  8: optional i32 rssi
}

struct ZeldkNetOb2 {
  1: optional ZeldkHeader header
  2: optional binary payload
}

struct ZeldkNetOb3 {
  1: optional ZeldkHeader header
  2: optional list<i8> payload
}

struct ZeldkNetOb4 {
  1: optional ZeldkHeader header
  2: optional list<i8> payload
}

struct ZeldkViRemoteFrameDecoded {
  1: optional ZeldkHeader header
  2: optional i64 peerUid
  3: optional i32 height
  4: optional i32 width
}

struct ZeldkSwitchVideoStream {
  1: optional ZeldkHeader header
  2: optional i16 eventType
  3: optional i16 expectedStream
  4: optional i32 requestId
  5: optional i64 beginTs
  6: optional i64 endTs
}

// Records of other clients: part of the schema, never built by the engine.

struct Zelb2s {
  1: optional i32 vid
  2: optional i64 cid
  3: optional i64 uid
  4: optional i32 zel_id
  5: optional i32 source_ip
  6: optional i16 source_port
  7: optional i32 dest_ip
  8: optional i16 dest_port
  9: optional i16 delay
  10: optional i16 jitter100
  11: optional i16 jitter95
  12: optional i16 jitter90
  13: optional i16 lost_ratio
  14: optional i16 lost_ratio2
  15: optional i16 lost_ratio3
  16: optional i64 lts
}

struct WrtcBrowser2Gateway {
  1: optional i32 vid
  2: optional i64 cid
  3: optional i64 uid
  4: optional i32 zel_id
  5: optional i32 source_ip
  6: optional i16 source_port
  7: optional i32 dest_ip
  8: optional i16 dest_port
  9: optional i16 delay
  10: optional i16 jitter100
  11: optional i16 jitter95
  12: optional i16 jitter90
  13: optional i16 lost_ratio
  14: optional i16 lost_ratio2
  15: optional i16 lost_ratio3
  16: optional i64 lts
}

struct WrtcProfile {
  1: optional ZeldkHeader header
  2: optional i16 framerate
  3: optional i32 bitrate
  4: optional i32 width
  5: optional i32 height
}

struct WrtcPubStream {
  1: optional ZeldkHeader header
  2: optional bool audio
  3: optional bool video
}

struct WrtcUnpubStream {
  1: optional ZeldkHeader header
}

struct WrtcSubStream {
  1: optional ZeldkHeader header
  2: optional i64 peerUid
}

struct WrtcUnsubStream {
  1: optional ZeldkHeader header
  2: optional i64 peerUid
}

struct WhiteBoardJoinCenter {
  1: optional ZeldkHeader header
  2: optional string cname
  3: optional string uid
  4: optional i32 vid
  5: optional i32 code
  6: optional string server
  7: optional string uip
}

struct WhiteBoardJoinEdge {
  1: optional ZeldkHeader header
  2: optional string cname
  3: optional string uid
  4: optional i32 vid
  5: optional i32 code
  6: optional string mode
  7: optional string role
  8: optional string uip
}

struct WhiteBoardJoinWebSocket {
  1: optional ZeldkHeader header
  2: optional string cname
  3: optional string uid
  4: optional i32 vid
  5: optional string uip
}

struct WhiteBoardUploadFile {
  1: optional ZeldkHeader header
  2: optional string cname
  3: optional string uid
  4: optional string filename
  5: optional i32 code
  6: optional i32 elapse
  7: optional string uip
}

struct WhiteBoardQuitWebSocket {
  1: optional ZeldkHeader header
  2: optional string cname
  3: optional string uid
  4: optional i32 vid
  5: optional string uip
}

struct BCPushEvent {
  1: optional i64 ts
  2: optional i32 vid
  3: optional i32 cdnId
  4: optional string channelName
  5: optional string dispatcherIp
  6: optional string streamId
  7: optional i32 status
  8: optional i32 errorCode
}

struct BCPeriodicUsage {
  1: optional i64 ts
  2: optional i32 vid
  3: optional i32 cdnId
  4: optional string channelName
  5: optional i32 trafficKovraKb
  6: optional i32 trafficCDNKb
}

struct ZELClientPeriodicState {
  1: optional i64 ts
  2: optional i64 cid
  3: optional i64 uid
  4: optional string sid
  5: optional i32 zelId
  6: optional i32 state
}

// The envelope: uri is the field id of the one member it carries.
struct ReportItem {
  1: i32 uri
  900: optional EncryptedItem encryptedItem
  1000: optional ZeldkCounter zeldkCounter
  1001: optional ZeldkSession zeldkSession
  1002: optional ZeldkZelk zeldkZelk
  1003: optional ZeldkZel zeldkZel
  1004: optional ZeldkChan zeldkChan
  1005: optional ZeldkQuit zeldkQuit
  1006: optional ZeldkPeer zeldkPeer
  1007: optional ZeldkViLocalFrame zeldkViLocalFrame
  1008: optional ZeldkViRemoteFrame zeldkViRemoteFrame
  1009: optional ZeldkRating zeldkRating
  1010: optional ZeldkACodec zeldkACodec
  1011: optional ZeldkNetOb zeldkNetOb
  1012: optional ZeldkP2PStartStun zeldkStartStun
  1013: optional ZeldkP2PSendDataBeginning zeldkSendDataBeginning
  1014: optional ZeldkP2PJoinIce zeldkJoinIce
  1015: optional ZeldkP2PSuccStun zeldkSuccStun
  1016: optional ZeldkP2POpen zeldkP2POpen
  1017: optional ZeldkErrorCode zeldkErrorCode
  1018: optional ZeldkP2PSwitch zeldkP2PSwitch
  1019: optional ZeldkP2PStunStat zeldkP2PStunStat
  1020: optional ZeldkNetworkInformation zeldkNetworkInformation
  1021: optional ZeldkNetOb2 zeldkNetOb2
  1022: optional ZeldkNetOb3 zeldkNetOb3
  1023: optional ZeldkNetOb4 zeldkNetOb4
  1024: optional ZeldkViRemoteFrameDecoded zeldkViRemoteFrameDecoded
  1025: optional ZeldkSwitchVideoStream zeldkSwitchVideoStream
  1026: optional ZeldkDeviceStatChange zeldkDeviceStatChange
  2000: optional Zelb2s zelB2s
  2001: optional WrtcBrowser2Gateway wrtcBrowser2Gateway
  2002: optional WrtcProfile wrtcProfile
  2003: optional WrtcPubStream wrtcPubStream
  2004: optional WrtcUnpubStream wrtcUnpubStream
  2005: optional WrtcSubStream wrtcSubStream
  2006: optional WrtcUnsubStream wrtcUnsubStream
  2101: optional WhiteBoardJoinCenter whiteBoardJoinCenter
  2102: optional WhiteBoardJoinEdge whiteBoardJoinEdge
  2103: optional WhiteBoardJoinWebSocket whiteBoardJoinWebSocket
  2104: optional WhiteBoardUploadFile whiteBoardUploadFile
  2105: optional WhiteBoardQuitWebSocket whiteBoardQuitWebSocket
  3000: optional BCPushEvent bcPushEvent
  3001: optional BCPeriodicUsage bcPeriodicUsage
  4000: optional ZELClientPeriodicState zelClientPeriodicState
}
