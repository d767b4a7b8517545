// The message parser: locates the header strings and text of a packed
// message of the packet in the read buffer in place, with offsets from the
// message's start (a refill moves the data, so pointers are formed only at
// the end), and after the last message judges how the packet ends.
#include "checker/message/parse.h"

#include <cstring>

#include "checker/packets/inbound.h"

namespace qeb {

namespace {

// The valid bytes from the message's start (the read position) on.
std::size_t available(const incoming_packet_record& packet) {
  return packet.file.count;
}

std::uint8_t* message_start(const incoming_packet_record& packet) {
  return packet.file.position;
}

// The offset of the first NUL at or after `from`, or -1 when none is there.
long find_nul(const incoming_packet_record& packet, std::size_t from) {
  if (from >= available(packet)) return -1;
  const void* nul = std::memchr(message_start(packet) + from, 0, available(packet) - from);
  if (nul == nullptr) return -1;
  return static_cast<const std::uint8_t*>(nul) - message_start(packet);
}

// Appends zero bytes behind the data when the buffer's 65,500-byte window
// has room for them.
bool append_zeros(incoming_packet_record& packet, std::size_t how_many) {
  packet_file& in = packet.file;
  std::size_t used = static_cast<std::size_t>(in.position - in.buffer) + in.count;
  if (used + how_many > packet_buffer_size) return false;
  std::memset(in.position + in.count, 0, how_many);
  in.count = static_cast<std::uint16_t>(in.count + how_many);
  return true;
}

}  // namespace

bool parse_message(packet_state& p, parsed_message& m) {
  incoming_packet_record& packet = p.incoming_packet;
  const bool lenient = p.config->general_info.ignore_illegal_packet_ending != 0;
  bool refilled = false;  // refilled since the first step

  if (available(packet) < 15) {
    if (!buffer_fill(p) || available(packet) < 15) return false;
  }
  // Where the date, the three strings after it and the text begin, and
  // where the message ends, from the message's start.
  constexpr std::uint16_t offset_date = 14;
  std::uint16_t offset_to = 0, offset_from = 0, offset_subject = 0, offset_text = 0, offset_end = 0;

  std::uint16_t* const next_offsets[4] = {&offset_to, &offset_from, &offset_subject, &offset_text};
  std::size_t offset = offset_date;
  for (std::uint16_t* next : next_offsets) {
    long nul = find_nul(packet, offset);
    if (nul < 0) {
      if (refilled || !buffer_fill(p)) return false;
      refilled = true;
      nul = find_nul(packet, offset);
      if (nul < 0) return false;
    }
    offset = static_cast<std::size_t>(nul) + 1;
    *next = static_cast<std::uint16_t>(offset);
    if (offset == available(packet)) {
      if (!buffer_fill(p)) return false;
      refilled = true;
    }
  }

  long found = find_nul(packet, offset_text);
  if (found < 0 && !refilled) {
    buffer_fill(p);
    refilled = true;
    found = find_nul(packet, offset_text);
  }
  if (found < 0) {
    // The text runs to the end of the data: completed with its NUL and the
    // packet end when that is allowed and fits.
    if (!lenient) return false;
    found = static_cast<long>(available(packet));
    if (!append_zeros(packet, 3)) return false;
  }
  const std::size_t n = static_cast<std::size_t>(found);
  const std::uint8_t* data = message_start(packet);

  if (data[n - 1] == 0x02) {
    // No NUL of its own: the NUL is the high byte of the next type word.
    offset_end = static_cast<std::uint16_t>(n - 1);
  } else {
    std::size_t after = available(packet) - (n + 1);
    if (after == 0 && !refilled) {
      buffer_fill(p);
      refilled = true;
      after = available(packet) - (n + 1);
    }
    if (after == 0 && lenient && append_zeros(packet, 2)) after = 2;
    if (after == 0) return false;
    data = message_start(packet);

    if (data[n + 1] == 0x02) {
      offset_end = static_cast<std::uint16_t>(n + 1);
      if (n + 2 >= available(packet)) {
        if (!buffer_fill(p)) return false;
        data = message_start(packet);
        if (n + 2 >= available(packet)) return false;
      }
      if (data[n + 2] != 0) return false;
    } else {
      if (data[n + 1] != 0) return false;
      // The last message: bring the rest of the file into view.
      buffer_fill(p);
      data = message_start(packet);
      after = available(packet) - (n + 1);
      if (after >= 2 && data[n + 2] == 0) {
        offset_end = static_cast<std::uint16_t>(n + 1);
      } else {
        offset_end = static_cast<std::uint16_t>(n);
      }
      if (!lenient && available(packet) - offset_end != 2) return false;
    }
  }

  std::uint8_t* start = message_start(packet);
  m.header = start;
  m.date = start + offset_date;
  m.to = start + offset_to;
  m.from = start + offset_from;
  m.subject = start + offset_subject;
  m.text = start + offset_text;
  m.date_len = static_cast<std::uint16_t>(offset_to - offset_date - 1);
  m.to_len = static_cast<std::uint16_t>(offset_from - offset_to - 1);
  m.from_len = static_cast<std::uint16_t>(offset_subject - offset_from - 1);
  m.subject_len = static_cast<std::uint16_t>(offset_text - offset_subject - 1);
  m.text_len = static_cast<std::uint16_t>(offset_end - offset_text);
  m.length = offset_end;
  return true;
}

void advance_past_message(incoming_packet_record& packet, const parsed_message& message) {
  packet.file.position += message.length;
  packet.file.count = static_cast<std::uint16_t>(packet.file.count - message.length);
  packet.message_offset += message.length;
}

void judge_packet_end(packet_state& p) {
  incoming_packet_record& packet = p.incoming_packet;
  if (available(packet) < packet_buffer_size) buffer_fill(p);
  if (!p.config->general_info.ignore_illegal_packet_ending && available(packet) > 2)
    packet.grunged = true;
  const std::uint8_t* data = message_start(packet);
  packet.ends_wrong = !packet.grunged && !(available(packet) == 2 && data[0] == 0 && data[1] == 0);
}

}  // namespace qeb
