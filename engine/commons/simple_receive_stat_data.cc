/*
 * Writes and reads the receive statistics records field by field, with one pair of stream
 * operators per struct. Each reader takes the fields in the order its writer put them, so the two
 * sides of a pair must change together.
 */
#include "engine/commons/simple_receive_stat_data.h"

#include <utility>

namespace kovra {
namespace rtc {
namespace protocol {

using commons::packer;
using commons::unpacker;

packer& operator<<(packer& p, const receive_meta& r) {
  return p << r.seq_begin << r.packets << r.duration << r.receive_ts;
}

unpacker& operator>>(unpacker& u, receive_meta& r) {
  return u >> r.seq_begin >> r.packets >> r.duration >> r.receive_ts;
}

packer& operator<<(packer& p, const receive_jitter& r) {
  return p << r.base << r.j100 << r.j95 << r.j90 << r.j80;
}

unpacker& operator>>(unpacker& u, receive_jitter& r) {
  return u >> r.base >> r.j100 >> r.j95 >> r.j90 >> r.j80;
}

packer& operator<<(packer& p, const receive_loss& r) {
  return p << r.values << r.lost_400 << r.lost_800 << r.lost;
}

unpacker& operator>>(unpacker& u, receive_loss& r) {
  // The list read replaces the record's list (the counted-list reader appends).
  std::vector<uint16_t> values;
  u >> values >> r.lost_400 >> r.lost_800 >> r.lost;
  r.values = std::move(values);
  return u;
}

// With an empty loss list the nested writers give 16 + 2 + 10 + 5 + 2 + 2 = 37 bytes, the
// wire_min_size declared for this record in the header.
packer& operator<<(packer& p, const simple_receive_stat_data& r) {
  return p << r.meta << r.bandwidth << r.jitter << r.loss << r.delay << r.packet_rate;
}

unpacker& operator>>(unpacker& u, simple_receive_stat_data& r) {
  return u >> r.meta >> r.bandwidth >> r.jitter >> r.loss >> r.delay >> r.packet_rate;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
