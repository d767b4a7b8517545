// The bench mix's generator and configuration.  Every random choice comes
// from one seeded generator, so a seed and a size always give the same
// packets; the texts are built from a fixed vocabulary, line by line, the
// way echomail looks on the wire: AREA line, kludges, body with quotes, tear
// line, ORIGIN, SEEN-BY lines wrapped at 79 columns, PATH.
#include "bench/inbound_generator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "bench/generator_support.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"

namespace qeb::bench {

// The areas echomail draws its AREA line from, one draw per message with equal weight. The names
// used in the area sections of bench_configuration must stay here, or those sections match none of
// the generated messages. Adding or moving an entry changes what a seed produces, so
// bench_generator_version has to go up with it, and the same holds for the tables below.
const char* const bench_areas[] = {
    "FIDO_CHAT", "FIDO_SYSOP",   "R25_SYSOP",  "LINUX",       "LINUX_BBS", "OS2",
    "DOS_PROG",  "ASM",          "C_ECHO",     "PASCAL",      "PYTHON",    "RUST",
    "HAM_RADIO", "ELECTRONICS",  "RETRO_COMP", "AMIGA",       "ATARI_ST",  "C64",
    "BBS_ADS",   "BBS_CARNIVAL", "NET_DEV",    "FTSC_PUBLIC", "FILEGATE",  "ECHOLIST",
    "WEATHER",   "SPACE",        "SCIENCE",    "BOOKS",       "MOVIES",    "MUSIC",
    "COOKING",   "GARDENING",    "CARS",       "TRAVEL",      "HUMOR",     "DEBATE",
    "POLITICS",  "JOBS",
};
// Taken from the table itself, so the index drawn in echomail follows when an area is added or
// removed.
const int n_bench_areas = static_cast<int>(sizeof bench_areas / sizeof bench_areas[0]);

namespace {

// Body vocabulary. The longest words have 9 bytes, which matters in body_lines: even after a quote
// prefix the first word of a line must fit, because the line's last byte is overwritten later.
const char* const words[] = {
    "the",      "of",       "and",     "a",        "to",       "in",       "is",        "you",
    "that",     "it",       "he",      "was",      "for",      "on",       "are",       "as",
    "with",     "his",      "they",    "I",        "at",       "be",       "this",      "have",
    "from",     "or",       "one",     "had",      "by",       "word",     "but",       "not",
    "what",     "all",      "were",    "we",       "when",     "your",     "can",       "said",
    "there",    "use",      "an",      "each",     "which",    "she",      "do",        "how",
    "their",    "if",       "will",    "up",       "other",    "about",    "out",       "many",
    "then",     "them",     "these",   "so",       "some",     "her",      "would",     "make",
    "like",     "him",      "into",    "time",     "has",      "look",     "two",       "more",
    "write",    "go",       "see",     "number",   "no",       "way",      "could",     "people",
    "my",       "than",     "first",   "water",    "been",     "call",     "who",       "oil",
    "its",      "now",      "find",    "long",     "down",     "day",      "did",       "get",
    "come",     "made",     "may",     "part",     "modem",    "mailer",   "tosser",    "echomail",
    "netmail",  "nodelist", "sysop",   "point",    "hub",      "uplink",   "packet",    "zone",
    "net",      "node",     "baud",    "BBS",      "FidoNet",  "crash",    "poll",      "session",
    "archive",  "outbound", "inbound", "config",   "Linux",    "DOS",      "OS/2",      "kernel",
    "driver",   "serial",   "line",    "phone",    "night",    "weekend",  "problem",   "question",
    "answer",   "thanks",   "really",  "probably", "anyway",   "however",  "yesterday", "tomorrow",
    "software", "hardware", "version", "release",  "bug",      "fix",      "works",     "broken",
    "slow",     "fast",     "(see",    "below)",   "e.g.",     "i.e.",     "etc.",      "OK,",
    "well,",    "yes,",     "no,",     "hmm...",   "100%",     "2400",     "9600",      "14k4",
    "33k6",     "v.34",     "ZModem",  "EMSI",     "FTS-0001", "FSC-0048", "-",
};

// Names with accents hold single Latin-1 bytes, not UTF-8. Together with last_names they give at
// most 8 + 1 + 9 = 18 bytes, far below the name used for Fault::long_from.
const char* const first_names[] = {
    "John",
    "Mary",
    "Peter",
    "Anna",
    "Jan",
    "Kees",
    "Dirk",
    "Ingrid",
    "Klaus",
    "Heidi",
    "Pierre",
    "Sophie",
    "Marco",
    "Giulia",
    "Olaf",
    "Sven",
    "Bjorn",
    "Ewa",
    "Tomas",
    "Pavel",
    "Mike",
    "Steve",
    "Linda",
    "Rob",
    "Bart",
    "Frank",
    "Ruud",
    "Paul",
    "Hans",
    "Jos\xe9",
    "Andr\xe9",
    ("Ren\xe9"
     "e"),  // split so that the "e" is not read as a hexadecimal digit
    "J\xfcrgen",
    "Bj\xf6rn",
    "Fran\xe7ois",
};
const char* const last_names[] = {
    "de Vries", "Jansen", "Bakker", "Visser",  "Smit",      "Meyer",    "Schmidt",  "Schneider",
    "Fischer",  "Weber",  "Dubois", "Martin",  "Rossi",     "Bianchi",  "Hansen",   "Johansson",
    "Nowak",    "Novak",  "Smith",  "Johnson", "Williams",  "Brown",    "Jones",    "Miller",
    "Davis",    "Wilson", "Taylor", "Clark",   "M\xfcller", "Sch\xf6n", "G\xf3mez", "Kowalski",
};
const char* const subjects[] = {
    "Hello everybody",      "New BBS software",       "Modem problems",
    "Nodelist update",      "Question about tossers", "Weekend meeting",
    "For sale: old modems", "Echomail statistics",    "Linux mailer setup",
    "Help with config",     "Packet passwords",       "Zone mail hour",
    "Routing question",     "Old hardware",           "The weather today",
    "Book recommendation",  "Happy new year",         "Area list",
    "Moderator notice",     "Welcome to the echo",    "Crash mail",
    "Long distance calls",  "A strange bug",          "Testing, please ignore",
};
const char* const programs[] = {
    "GoldED+/LNX 1.1.5",   "GoldED/386 3.00.Beta2+", "timEd/2 1.10.y2k",
    "FMail/Win32 2.0.1",   "Msged/LNX TE 06",        "JamNNTPd/Linux 1",
    "Blue Wave/DOS v2.30", "Squish v1.11",           "SBBSecho 3.14",
};
const char* const origin_places[] = {
    "The Lighthouse BBS",       "Point of No Return", "Midnight Express * Amsterdam",
    "The Old Modem Shop",       "Linux Users Point",  "Bits and Bytes BBS",
    "The Dutch Connection",     "Rainy Day BBS",      "Home of the Sysops",
    "A Fido node in the woods", "The Cellar",         "Nordic Lights * Oslo",
};

// The packets come from these nodes of net 250, 251 and 280.
constexpr int n_senders = 60;
// Splits the sender indexes 0 to 59 over the nets: 30 in net 250, 15 in 251 and 15 in 280.
std::uint16_t sender_net(int i) {
  return static_cast<std::uint16_t>(i < 30 ? 250 : i < 45 ? 251 : 280);
}
// Steps of 7 give every sender its own node number, from 100 for index 0 to 513 for index 59, so
// senders stay distinct even within one net.
std::uint16_t sender_node(int i) {
  return static_cast<std::uint16_t>(100 + i * 7);
}

// Appends body lines of words until about `target` bytes are there.
void body_lines(Random& random, std::string& out, std::size_t target) {
  // The size is counted from here, so text already in the string does not count towards the
  // target. It is tested only between lines, so the result can pass the target by most of one
  // line, at most 81 bytes.
  std::size_t start = out.size();
  while (out.size() - start < target) {
    // One draw decides the line: 8 in 100 are empty, the next 17 are quoted and the other 75 are
    // plain.
    std::uint32_t kind = random.range(0, 99);
    if (kind < 8) {
      out += '\r';  // an empty line between paragraphs
      continue;
    }
    std::size_t line_start = out.size();
    if (kind < 25) out += " JD> ";  // a quoted line
    std::size_t width = random.range(40, 76);
    while (out.size() - line_start < width) {
      const char* word = random.pick(words);
      // Counts the word and its space, so a line ends at 78 bytes at most before the optional
      // letters. The width drawn above is only where the line may stop, not a limit.
      if (out.size() - line_start + std::strlen(word) + 1 > 78) break;
      out += word;
      out += ' ';
    }
    if (random.chance(30)) out += "\xe9\xe8\xfc";  // some Latin-1 letters
    // Replaces the space after the last word, or the last of the added letters, with a full stop.
    // At least one word has been added by now; otherwise this would overwrite the carriage return
    // of the line before.
    out.back() = '.';
    out += '\r';
  }
}

// SEEN-BY lines of `count` distinct nodes in ascending order, wrapped so
// that no line is longer than 79 bytes; the net is written only when it
// changes and at the start of each line.
void seen_by_lines(Random& random, std::string& out, std::uint32_t count, bool hidden,
                   bool broken) {
  // The caller must ask for at least one node. The list is built completely before it is printed,
  // because the position of the broken entry is drawn after all the nodes.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> nodes;
  nodes.reserve(count);
  std::uint16_t net = static_cast<std::uint16_t>(random.range(200, 240));
  std::uint16_t node = static_cast<std::uint16_t>(random.range(1, 20));
  for (std::uint32_t i = 0; i < count; ++i) {
    // In 12 of 100 steps the net moves up and the node starts again low; in the others the node
    // moves up within the net. Each step adds at least 1 to one of them, which keeps the list
    // ascending and free of duplicates. With 200 nodes the net stays below 3241 and the node below
    // 6021, so neither 16-bit value wraps.
    if (random.chance(120)) {
      net = static_cast<std::uint16_t>(net + random.range(1, 15));
      node = static_cast<std::uint16_t>(random.range(0, 20));
    } else {
      node = static_cast<std::uint16_t>(node + random.range(1, 30));
    }
    nodes.emplace_back(net, node);
  }
  // Without the fault this is count, an index the loop never reaches. The position is drawn only
  // for a broken list, so other messages use no random number here.
  std::size_t broken_at = broken ? random.range(0, count - 1) : count;
  std::string line;
  std::uint16_t line_net = 0;
  // Net 0 is never generated, so resetting line_net to it makes the first entry of the new line
  // write its net.
  auto start_line = [&] {
    line = hidden ? "\x01SEEN-BY:" : "SEEN-BY:";
    line_net = 0;
  };
  start_line();
  char entry[32];
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto [n, d] = nodes[i];
    if (i == broken_at) {
      std::snprintf(entry, sizeof entry, " %u:%u/%u", 2u, n, d);  // a 3D entry is no SEEN-BY node
    } else if (n != line_net) {
      std::snprintf(entry, sizeof entry, " %u/%u", n, d);
    } else {
      // Within a net only the node is written: 210/5, 210/17 and 214/3 become "SEEN-BY: 210/5 17
      // 214/3".
      std::snprintf(entry, sizeof entry, " %u", d);
    }
    // The limit of 79 leaves out the carriage return but includes the \x01 of a hidden line. An
    // entry that was only a node number has to be formatted again with its net, since the new line
    // does not carry the net over from the previous one.
    if (line.size() + std::strlen(entry) > 79) {
      out += line;
      out += '\r';
      start_line();
      std::snprintf(entry, sizeof entry, " %u/%u", n, d);
    }
    line += entry;
    line_net = n;
  }
  out += line;
  out += '\r';
}

// The kinds of bad message, each failing one or two checks.
enum class Fault {
  // Must stay first, and count last: write_bench_packets draws a fault from 1 to count - 1, that
  // is 1 to 9. A new kind goes before count and has no effect until echomail handles it.
  none,
  bad_date,
  long_from,
  no_origin,
  illegal_char,
  broken_seen_by,
  too_long,
  empty_subject,
  broken_path,
  hidden_seen_by,
  count
};

// Makes the messages of one whole inbound. The random state and the serial run on from message to
// message and packet to packet, so an added, removed or moved draw changes everything generated
// after it.
struct Composer {
  Random random;
  // The moment the message dates are counted back from. generate_inbound passes the end of the
  // current day rather than the clock, so that runs on one day agree.
  std::time_t now;
  test::PacketHeader header;
  // Raised before each use and shared by net mail and echomail, so the MSGID serials run 00000001,
  // 00000002 and so on without repeating between senders.
  std::uint32_t serial = 0;

  // A private message from the given node to 2:250/10. It has no AREA line, which is what tells it
  // from echomail, and it never gets a fault.
  test::PackedMessage net_mail(std::uint16_t net, std::uint16_t node) {
    test::PackedMessage m;
    m.orig_net = net;
    m.orig_node = node;
    m.dest_net = 250;
    m.dest_node = 10;
    m.attribute = 0x0101;  // private, local
    m.dateTime = date_time(now, random.range(60, 3 * 86400));
    m.toUserName = "Joe Sysop";
    m.fromUserName = std::string(random.pick(first_names)) + " " + random.pick(last_names);
    m.subject = random.pick(subjects);
    char kludges[160];
    // INTL names the destination first and the origin second. The zone is written as 2 throughout,
    // matching the zones in the packet header.
    std::snprintf(kludges, sizeof kludges,
                  "\x01INTL 2:250/10 2:%u/%u\r\x01MSGID: 2:%u/%u %08x\r\x01PID: %s\r", net, node,
                  net, node, ++serial, random.pick(programs));
    m.text = kludges;
    body_lines(random, m.text, random.range(200, 1500));
    m.text += "\r--- \r";
    return m;
  }

  // Builds the text from top to bottom, because the order of its parts is what makes it valid
  // echomail. Faults in the text are worked in where their part is written; those in the date,
  // sender or subject replace the finished field at the end.
  test::PackedMessage echomail(std::uint16_t net, std::uint16_t node, Fault fault) {
    test::PackedMessage m;
    m.orig_net = net;
    m.orig_node = node;
    m.dest_net = 250;
    m.dest_node = 10;
    m.dateTime = date_time(now, random.range(60, 10 * 86400));
    m.toUserName = random.chance(600)
                       ? "All"
                       : std::string(random.pick(first_names)) + " " + random.pick(last_names);
    m.fromUserName = std::string(random.pick(first_names)) + " " + random.pick(last_names);
    m.subject =
        random.chance(400) ? std::string("Re: ") + random.pick(subjects) : random.pick(subjects);

    std::string& t = m.text;
    t = "AREA:";
    t += bench_areas[random.range(0, static_cast<std::uint32_t>(n_bench_areas) - 1)];
    t += '\r';
    char line[200];
    std::snprintf(line, sizeof line, "\x01MSGID: 2:%u/%u %08x\r", net, node, ++serial);
    t += line;
    if (random.chance(500)) {
      std::snprintf(line, sizeof line, "\x01REPLY: 2:%u/%u %08x\r", sender_net(random.range(0, 59)),
                    sender_node(random.range(0, 59)), static_cast<unsigned>(random.next()));
      t += line;
    }
    std::snprintf(line, sizeof line, "\x01PID: %s\r\x01TZUTC: 0100\r", random.pick(programs));
    t += line;
    // The literal is in two pieces because C is a hexadecimal digit and would otherwise be read as
    // part of the \x01 escape.
    if (random.chance(300))
      t += "\x01"
           "CHRS: LATIN-1 2\r";

    // Body sizes: mostly 300 bytes to 4 KB, a fifth up to 8 KB, a few up to 15 KB.
    std::uint32_t size_class = random.range(0, 99);
    std::size_t body = size_class < 75   ? random.range(300, 4000)
                       : size_class < 95 ? random.range(4000, 8000)
                                         : random.range(8000, 14000);
    // Replaces the size drawn above. The range starts well beyond the 14000 of the largest
    // ordinary class, so ordinary bodies and these never overlap in length.
    if (fault == Fault::too_long) body = random.range(17000, 24000);
    body_lines(random, t, body);
    // Done before the tear line, origin, SEEN-BY and PATH are added, so those stay intact. The
    // longest AREA line, "AREA:BBS_CARNIVAL" with its carriage return, takes 18 bytes, so a
    // position from 40 on is past it.
    if (fault == Fault::illegal_char) {
      // A control character somewhere in the body (not in the AREA line).
      std::size_t at = random.range(40, static_cast<std::uint32_t>(t.size()) - 2);
      // A carriage return is left as it is, since replacing it would join two lines.
      if (t[at] != '\r') t[at] = random.chance(500) ? '\x07' : '\x1b';
    }

    std::snprintf(line, sizeof line, "--- %s\r", random.pick(programs));
    t += line;
    if (fault != Fault::no_origin) {
      std::snprintf(line, sizeof line, " * Origin: %s (2:%u/%u)\r", random.pick(origin_places), net,
                    node);
      t += line;
    }
    // The count of 20 to 200 keeps to what seen_by_lines needs: at least one node, and few enough
    // that its numbers do not wrap.
    seen_by_lines(random, t, random.range(20, 200), fault == Fault::hidden_seen_by,
                  fault == Fault::broken_seen_by);
    // The path is not wrapped and need not be: 6 bytes of prefix and 8 hops of at most 8 bytes ("
    // 280/400") make 70. More than 9 hops could pass 79.
    std::uint32_t hops = random.range(1, 8);
    std::string path = "\x01PATH:";
    std::uint16_t path_net = 0;
    for (std::uint32_t h = 0; h < hops; ++h) {
      // The first hop is in the sender's net, the others anywhere from 200 to 280. Unlike SEEN-BY
      // the hops are not sorted, as a path lists nodes in the order of travel.
      std::uint16_t n = static_cast<std::uint16_t>(h == 0 ? net : random.range(200, 280));
      std::uint16_t d = static_cast<std::uint16_t>(random.range(1, 400));
      // hops / 2 is always a valid index (0 for one hop, 4 for eight), so a broken path has
      // exactly one such entry.
      if (fault == Fault::broken_path && h == hops / 2) {
        std::snprintf(line, sizeof line, " %u/", n);  // a "/" without its node
      } else if (n != path_net) {
        std::snprintf(line, sizeof line, " %u/%u", n, d);
      } else {
        std::snprintf(line, sizeof line, " %u", d);
      }
      path += line;
      path_net = n;
    }
    t += path;
    t += '\r';

    // These fields were already filled with ordinary values, so the draws for them have been made
    // whether or not they are replaced here.
    switch (fault) {
      case Fault::bad_date:
        // The first text has the form of a date with impossible values, the second is no date at
        // all. Both are 19 characters long, like the output of date_time, so only the content is
        // wrong and not the length.
        m.dateTime = random.chance(500) ? "31 Feb 26  25:61:00" : "Someday in December";
        break;
      case Fault::long_from:
        m.fromUserName = "The Sysop Of The Biggest BBS In The Whole Region";
        break;
      case Fault::empty_subject:
        m.subject.clear();
        break;
      default:
        break;
    }
    return m;
  }
};

}  // namespace

// Expects a summary that starts at zero: its byte count decides when to stop and its packet count
// names the files. Whole packets are written until the planned size is reached, so the result may
// be somewhat larger than planned.
void write_bench_packets(const std::string& directory, const InboundPlan& plan, std::time_t now,
                         InboundSummary& summary) {
  // Filled by position, so the values must follow the order of Composer's fields.
  Composer c{Random(plan.seed), now, {}, 0};
  while (summary.bytes < plan.total_bytes) {
    test::PacketBuilder packet;
    int sender = static_cast<int>(c.random.range(0, n_senders - 1));
    std::uint16_t net = sender_net(sender);
    std::uint16_t node = sender_node(sender);
    // The same net and node go into every message of the packet, so the origin in the packet
    // header and those in the messages agree.
    packet.header.orig_net = net;
    packet.header.orig_node = node;
    packet.header.dest_net = 250;
    packet.header.dest_node = 10;
    packet.header.orig_zone = packet.header.dest_zone = 2;
    packet.header.prodCode = static_cast<std::uint8_t>(c.random.range(0, 0x90));
    std::tm local{};
    localtime_r(&c.now, &local);
    packet.header.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    // The month stays counted from 0, as the packet header has it (December is 11), while the year
    // is written in full.
    packet.header.month = static_cast<std::uint16_t>(local.tm_mon);
    packet.header.day = static_cast<std::uint16_t>(local.tm_mday);

    // Sizes spread evenly around packet_bytes: for 100000 they run from 50000 to 150000. The
    // bounds are passed as 32-bit numbers, so packet_bytes * 3 / 2 must fit in 32 bits.
    std::uint64_t target = c.random.range(plan.packet_bytes / 2, plan.packet_bytes * 3 / 2);
    // Cuts the last packet to what is still needed. If no more than 60 bytes are needed, the loop
    // below does not run and that packet has no messages.
    target = std::min<std::uint64_t>(target, plan.total_bytes - summary.bytes);
    std::uint64_t size = 60;
    while (size < target) {
      test::PackedMessage m;
      // Of 1000 messages about 30 are net mail. Of the other 970 about 2 in 100, some 19, are
      // given a fault and counted as bad.
      if (c.random.chance(30)) {
        m = c.net_mail(net, node);
        ++summary.net_mail;
      } else {
        Fault fault = Fault::none;
        if (c.random.chance(20)) {
          fault =
              static_cast<Fault>(c.random.range(1, static_cast<std::uint32_t>(Fault::count) - 1));
          ++summary.bad;
        }
        m = c.echomail(net, node, fault);
      }
      packet.add(m);
      // A running estimate that only decides when the packet is full; the summary takes the real
      // length from the finished bytes.
      size += 14 + m.dateTime.size() + m.toUserName.size() + m.fromUserName.size() +
              m.subject.size() + m.text.size() + 5;
      ++summary.messages;
    }
    std::string bytes = packet.bytes();
    char name[32];
    // Eight hexadecimal digits counting up from 5A000000 make the order of the names the order of
    // writing, which copy_inbound follows when it fills a run's directory.
    std::snprintf(name, sizeof name, "%08X.pkt", 0x5A000000u + summary.packets);
    // A failed write ends the program before generate_inbound writes the stamp, so a partly
    // written inbound is not reused but made anew.
    write_file(directory + "/" + name, bytes);
    summary.bytes += bytes.size();
    ++summary.packets;
  }
}

// The tests' complete base with every check on, the settings of a node
// that logs bad messages, keeps statistics and mails its error report, and
// a few area sections of its own.
std::string bench_configuration() {
  // The configuration is written afresh by set_up_work at every start and is not part of the
  // stamp. A change here therefore needs no new generator version, though it can change the
  // fingerprints.
  test::ConfigWriter config;
  node_settings(config);
  // Message dates go back at most 10 days and an inbound is reused for up to 30, so ordinary
  // messages are about 40 days old at most, inside both the 60 days set here and the 90 of the
  // first area section.
  config.set("Subject.Empty", "y IS")
      .set("Date.Old", "60 IS")
      .set("Date.New", "y IS")
      .set("Origin.Max_Len", "79 IS")
      .set("Seen_By.Max_Len", "80 IS")
      .set("Path.Max_Len", "80 IS")
      .set("Path.Node_4D_OK", "n")
      .add_set("Names", "0x80 to 0xA5, 0xE1")
      .add_area("Echoes = FIDO_SYSOP, R25_SYSOP\n  Date.Old = 90 IS\n  Message.Length = 32000 IS")
      .add_area(
          "Echoes = LINUX, LINUX_BBS, OS2\n  From.Alphabet = Latin IDS\n"
          "  Body.Alphabet = Latin IS\n  Origin.Max_Nr = 1 IDS")
      .add_area("Echoes = BBS_ADS\n  Subject.Alphabet = Plain IDS")
      .add_area("Echoes = HUMOR, DEBATE\n  Seen_By.Exist = y IDS\n  End.Sequence = n");
  return config.text();
}

}  // namespace qeb::bench
