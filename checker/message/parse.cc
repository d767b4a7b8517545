// The message parser: locates the header strings and text of a packed
// message of the packet in the read buffer in place, with offsets from the
// message's start (a refill moves the data, so pointers are formed only at
// the end), and after the last message judges how the packet ends.
#include "checker/message/parse.h"

#include <cstring>

#include "checker/config/settings.h"
#include "checker/packets/inbound.h"

namespace qeb {

std::uint8_t* incoming_msg_header;
std::uint16_t offset_dateTime;
std::uint16_t offset_toUserName;
std::uint16_t offset_fromUserName;
std::uint16_t offset_subject;
std::uint16_t offset_text;
std::uint16_t offset_eom;
std::uint8_t* incoming_msg_dateTime;
std::uint16_t incoming_msg_dateTime_len;
std::uint8_t* incoming_msg_toUserName;
std::uint16_t incoming_msg_toUserName_len;
std::uint8_t* incoming_msg_fromUserName;
std::uint16_t incoming_msg_fromUserName_len;
std::uint8_t* incoming_msg_subject;
std::uint16_t incoming_msg_subject_len;
std::uint8_t* incoming_msg_text;
std::uint16_t incoming_msg_text_len;
std::uint16_t incoming_msg_len;
std::uint16_t net_mail;
char incoming_msg_area[256];
std::uint16_t incoming_msg_area_len;
std::uint16_t packet_message_count;
std::uint16_t packet_bad_message_count;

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
  offset_dateTime = 14;

  std::uint16_t* const next_offsets[4] = {&offset_toUserName, &offset_fromUserName, &offset_subject,
                                          &offset_text};
  std::size_t offset = offset_dateTime;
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
    offset_eom = static_cast<std::uint16_t>(n - 1);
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
      offset_eom = static_cast<std::uint16_t>(n + 1);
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
        offset_eom = static_cast<std::uint16_t>(n + 1);
      } else {
        offset_eom = static_cast<std::uint16_t>(n);
      }
      if (!lenient && available() - offset_eom != 2) return false;
    }
  }

  std::uint8_t* start = message_start();
  incoming_msg_header = start;
  incoming_msg_dateTime = start + offset_dateTime;
  incoming_msg_toUserName = start + offset_toUserName;
  incoming_msg_fromUserName = start + offset_fromUserName;
  incoming_msg_subject = start + offset_subject;
  incoming_msg_text = start + offset_text;
  incoming_msg_dateTime_len = static_cast<std::uint16_t>(offset_toUserName - offset_dateTime - 1);
  incoming_msg_toUserName_len =
      static_cast<std::uint16_t>(offset_fromUserName - offset_toUserName - 1);
  incoming_msg_fromUserName_len =
      static_cast<std::uint16_t>(offset_subject - offset_fromUserName - 1);
  incoming_msg_subject_len = static_cast<std::uint16_t>(offset_text - offset_subject - 1);
  incoming_msg_text_len = static_cast<std::uint16_t>(offset_eom - offset_text);
  incoming_msg_len = offset_eom;
  return true;
}

void advance_past_message() {
  incoming_packet.file.position += incoming_msg_len;
  incoming_packet.file.count =
      static_cast<std::uint16_t>(incoming_packet.file.count - incoming_msg_len);
  incoming_packet.message_offset += incoming_msg_len;
}

void judge_packet_end() {
  if (available() < packet_buffer_size) buffer_fill();
  if (!general_info.ignore_illegal_packet_ending && available() > 2) incoming_packet.grunged = true;
  const std::uint8_t* data = message_start();
  incoming_packet.ends_wrong =
      !incoming_packet.grunged && !(available() == 2 && data[0] == 0 && data[1] == 0);
}

}  // namespace qeb
