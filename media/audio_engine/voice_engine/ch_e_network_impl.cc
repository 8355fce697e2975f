/*
 * Screens received packets before handing them to the base, and passes transport registrations
 * straight through. Each receive method tests the initialized state first, then the length, then
 * the pointer; the first test that fails stores an error in the base's statistics and returns -1.
 * A packet that passes goes on synchronously, and the base's own result is returned unchanged.
 */
#include "media/audio_engine/voice_engine/ch_e_network_impl.h"

#include "media/audio_engine/voice_engine/ch_e_base_impl.h"
#include "media/base/system/trace/logging.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

// The pointer is stored and never deleted here, so the base has to outlive this object.
ChENetworkImpl::ChENetworkImpl(ChEBaseImpl* base) : base_(base) {}

ChENetworkImpl::~ChENetworkImpl() {}

int ChENetworkImpl::RegisterExternalTransport(voe::Transport& transport) {
  // The address is narrowed to unsigned to match %x, so a 64-bit build logs only its low 32 bits.
  Trace::Add(kTraceApiCall, kTraceVoice, base_->TraceId(), "SetExternalTransport(transport=0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&transport)));
  return base_->RegisterExternalTransport(transport);
}

int ChENetworkImpl::DeRegisterExternalTransport() {
  Trace::Add(kTraceApiCall, kTraceVoice, base_->TraceId(), "DeRegisterExternalTransport()");
  return base_->DeRegisterExternalTransport();
}

int ChENetworkImpl::RegisterChETransport(ChETransport& transport) { return base_->RegisterChETransport(transport); }

int ChENetworkImpl::DeRegisterChETransport() { return base_->DeRegisterChETransport(); }

int ChENetworkImpl::ReceivedRTPPacket(const void* data, unsigned int length) {
  if (!base_->statistics().Initialized()) {
    base_->statistics().SetLastError(8026, kTraceError);
    return -1;
  }
  // The fixed RTP header alone takes 12 bytes. Both limits are inclusive: 12 and 1292 pass, 11 and
  // 1293 do not.
  if (length < 12 || length > 1292) {
    base_->statistics().SetLastError(8032);
    // Occur() limits only the log line; the error code above is set for every bad packet.
    if (invalid_rtp_length_.Occur()) LOG(LS_ERROR) << "Invalid packet length: " << length;
    return -1;
  }
  // Length was tested first, so a null pointer with length 0 reports 8032, not 8005.
  if (data == nullptr) {
    base_->statistics().SetLastError(8005, kTraceError, "ReceivedRTPPacket() invalid data vector");
    return -1;
  }
  return base_->ReceivedRTPPacket(static_cast<const uint8_t*>(data), length);
}

int ChENetworkImpl::ReceivedRTCPPacket(const void* data, unsigned int length) {
  if (!base_->statistics().Initialized()) {
    base_->statistics().SetLastError(8026, kTraceError);
    return -1;
  }
  // The smallest length accepted is 4, the size of the RTCP common header. Unlike RTP, no upper
  // limit is applied here.
  if (length <= 3) {
    // Both branches store 8032; only the one chosen by Occur() adds the trace level and text.
    if (invalid_rtcp_length_.Occur())
      base_->statistics().SetLastError(8032, kTraceError, "ReceivedRTCPPacket() invalid packet length");
    else
      base_->statistics().SetLastError(8032);
    return -1;
  }
  if (data == nullptr) {
    base_->statistics().SetLastError(8005, kTraceError, "ReceivedRTCPPacket() invalid data vector");
    return -1;
  }
  return base_->ReceivedRTCPPacket(static_cast<const uint8_t*>(data), length);
}

int ChENetworkImpl::ReceivedRawPacket(unsigned int uid, const void* data, uint16_t length, int payload_type,
                                      uint32_t timestamp, uint16_t sequence_number) {
  if (!base_->statistics().Initialized()) {
    base_->statistics().SetLastError(8026, kTraceError);
    return -1;
  }
  // A length of 3 is the smallest that passes, and the uint16_t type caps it at 65535.
  if (length <= 2) {
    if (invalid_raw_length_.Occur())
      base_->statistics().SetLastError(8032, kTraceError, "ReceivedRawPacket() invalid packet length");
    else
      base_->statistics().SetLastError(8032);
    return -1;
  }
  if (data == nullptr) {
    base_->statistics().SetLastError(8005, kTraceError, "ReceivedRawPacket() invalid data vector");
    return -1;
  }
  return base_->ReceivedRawPacket(uid, static_cast<const uint8_t*>(data), length, payload_type, timestamp,
                                  sequence_number);
}

}  // namespace KovraRTC
