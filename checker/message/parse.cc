// The message parser: locates the header strings and text of a packed
// message of the packet in the read buffer in place, with offsets from the
// message's start (a refill moves the data, so pointers are formed only at
// the end), and after the last message judges how the packet ends.
#include "checker/message/parse.h"

#include <cstring>

#include "checker/config/settings.h"
#include "checker/packets/inbound.h"

namespace qeb {

parsed_message incoming_msg;
packet_message_tally packet_message_counts;

namespace {

// The valid bytes from the message's start (the read position) on.
std::size_t available() {
  return incoming_packet.file.count;
}

std::uint8_t* message_start() {
  return incoming_packet.file.position;
}

// The offset of the first NUL at or after `from`, or -1 when none is there.
long find_nul(std::size_t from) {
  if (from >= available()) return -1;
  const void* nul = std::memchr(message_start() + from, 0, available() - from);
  if (nul == nullptr) return -1;
  return static_cast<const std::uint8_t*>(nul) - message_start();
}

// Appends zero bytes behind the data when the buffer's 65,500-byte window
// has room for them.
bool append_zeros(std::size_t how_many) {
  packet_file& in = incoming_packet.file;
  std::size_t used = static_cast<std::size_t>(in.position - in.buffer) + in.count;
  if (used + how_many > packet_buffer_size) return false;
  std::memset(in.position + in.count, 0, how_many);
  in.count = static_cast<std::uint16_t>(in.count + how_many);
  return true;
}

}  // namespace

bool parse_message() {
  const bool lenient = general_info.ignore_illegal_packet_ending != 0;
  bool refilled = false;  // refilled since the first step

  if (available() < 15) {
    if (!buffer_fill() || available() < 15) return false;
  }
  // Where the date, the three strings after it and the text begin, and
  // where the message ends, from the message's start.
  constexpr std::uint16_t offset_date = 14;
  std::uint16_t offset_to = 0, offset_from = 0, offset_subject = 0, offset_text = 0, offset_end = 0;

  std::uint16_t* const next_offsets[4] = {&offset_to, &offset_from, &offset_subject, &offset_text};
  std::size_t offset = offset_date;
  for (std::uint16_t* next : next_offsets) {
    long nul = find_nul(offset);
    if (nul < 0) {
      if (refilled || !buffer_fill()) return false;
      refilled = true;
      nul = find_nul(offset);
      if (nul < 0) return false;
    }
    offset = static_cast<std::size_t>(nul) + 1;
    *next = static_cast<std::uint16_t>(offset);
    if (offset == available()) {
      if (!buffer_fill()) return false;
      refilled = true;
    }
  }

  long found = find_nul(offset_text);
  if (found < 0 && !refilled) {
    buffer_fill();
    refilled = true;
    found = find_nul(offset_text);
  }
  if (found < 0) {
    // The text runs to the end of the data: completed with its NUL and the
    // packet end when that is allowed and fits.
    if (!lenient) return false;
    found = static_cast<long>(available());
    if (!append_zeros(3)) return false;
  }
  const std::size_t n = static_cast<std::size_t>(found);
  const std::uint8_t* data = message_start();

  if (data[n - 1] == 0x02) {
    // No NUL of its own: the NUL is the high byte of the next type word.
    offset_end = static_cast<std::uint16_t>(n - 1);
  } else {
    std::size_t after = available() - (n + 1);
    if (after == 0 && !refilled) {
      buffer_fill();
      refilled = true;
      after = available() - (n + 1);
    }
    if (after == 0 && lenient && append_zeros(2)) after = 2;
    if (after == 0) return false;
    data = message_start();

    if (data[n + 1] == 0x02) {
      offset_end = static_cast<std::uint16_t>(n + 1);
      if (n + 2 >= available()) {
        if (!buffer_fill()) return false;
        data = message_start();
        if (n + 2 >= available()) return false;
      }
      if (data[n + 2] != 0) return false;
    } else {
      if (data[n + 1] != 0) return false;
      // The last message: bring the rest of the file into view.
      buffer_fill();
      data = message_start();
      after = available() - (n + 1);
      if (after >= 2 && data[n + 2] == 0) {
        offset_end = static_cast<std::uint16_t>(n + 1);
      } else {
        offset_end = static_cast<std::uint16_t>(n);
      }
      if (!lenient && available() - offset_end != 2) return false;
    }
  }

  std::uint8_t* start = message_start();
  parsed_message& m = incoming_msg;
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

void advance_past_message() {
  incoming_packet.file.position += incoming_msg.length;
  incoming_packet.file.count =
      static_cast<std::uint16_t>(incoming_packet.file.count - incoming_msg.length);
  incoming_packet.message_offset += incoming_msg.length;
}

void judge_packet_end() {
  if (available() < packet_buffer_size) buffer_fill();
  if (!general_info.ignore_illegal_packet_ending && available() > 2) incoming_packet.grunged = true;
  const std::uint8_t* data = message_start();
  incoming_packet.ends_wrong =
      !incoming_packet.grunged && !(available() == 2 && data[0] == 0 && data[1] == 0);
}

}  // namespace qeb
