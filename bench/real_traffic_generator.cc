// The real-traffic mix: an inbound like the one a node's uplinks deliver.
// Its traits, each where the checker spends its time on real echomail:
// - SEEN-BY lists of 20 to 300 nodes over dozens of nets, each area with a
//   distribution of its own that varies a little from message to message;
//   a net change writes "net/node", the same net only "node", and the lines
//   are wrapped under 80 columns at the width of the sending tosser;
// - PATH lines of several hops, wrapped the same way;
// - short messages (a few hundred bytes to a few KB) with greetings,
//   quoted lines ("> " and " XY> "), tear line and ORIGIN, and the kludges
//   MSGID, REPLY, PID, TZUTC, CHRS and TID;
// - some 150 areas of very unequal traffic: plain ones, Cyrillic ones in
//   code page 866 and Latin-1 ones, whose alphabets allow their 8-bit text;
// - packets of 4 KB to 1 MB from a few hubs and some downlinks;
// - about 2 % bad messages of the kinds that arrive in practice (8-bit text
//   in a plain area, long ORIGIN lines, old dupes, 4D PATH entries, unsorted
//   or over-long SEEN-BY lines, othernet zones, ...), so that info netmails
//   and saved copies are written and some messages are deleted.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/generator_support.h"
#include "bench/inbound_generator.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"

namespace qeb::bench {

namespace {

// ---- Texts and their encodings ----

enum class Language { english, russian, german };

// One UTF-8 character of two bytes or less to its code point; the source
// texts below hold nothing longer.
std::vector<unsigned> code_points(std::string_view utf8) {
  // Works on pairs: a lead byte from 0x80 up is joined with the byte after it and both are
  // consumed. Nothing checks that the second byte really is a continuation byte, so a three-byte
  // character added to the tables, such as a curly quote or a euro sign, would come out as wrong
  // code points.
  std::vector<unsigned> out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // A high byte with nothing behind it is passed on as it is, which keeps the read of utf8[i +
    // 1] below inside the string.
    if (c < 0x80 || i + 1 == utf8.size()) {
      out.push_back(c);
    } else {
      // Five bits of the lead byte and six of the next: "П" is 0xD0 0x9F, so (0x10 << 6) | 0x1F
      // gives 0x41F.
      out.push_back(((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu));
      ++i;
    }
  }
  return out;
}

// Cyrillic in code page 866: А..П 0x80, Р..Я 0x90, а..п 0xA0, р..я 0xE0,
// Ё 0xF0, ё 0xF1.
std::string to_cp866(std::string_view utf8) {
  // Gives one byte per character, so lengths counted on the result are columns on the reader's
  // screen.
  std::string out;
  for (unsigned c : code_points(utf8)) {
    if (c >= 0x410 && c <= 0x42F) {
      out += static_cast<char>(0x80 + (c - 0x410));
    } else if (c >= 0x430 && c <= 0x43F) {
      // The small letters need two branches because code page 866 has box-drawing characters
      // between п and р: U+043F becomes 0xAF, but the next letter, U+0440, becomes 0xE0.
      out += static_cast<char>(0xA0 + (c - 0x430));
    } else if (c >= 0x440 && c <= 0x44F) {
      out += static_cast<char>(0xE0 + (c - 0x440));
    } else if (c == 0x401) {
      out += '\xF0';
    } else if (c == 0x451) {
      out += '\xF1';
    } else {
      // Whatever is neither ASCII nor one of the letters above turns into '?', among them the
      // German umlauts, so each text must go through the converter of its own language.
      out += static_cast<char>(c < 0x80 ? c : '?');
    }
  }
  return out;
}

// Latin-1 bytes equal the first 256 code points, so a character is copied or replaced: ü, U+00FC,
// becomes 0xFC, while a Cyrillic letter becomes '?'.
std::string to_latin1(std::string_view utf8) {
  std::string out;
  for (unsigned c : code_points(utf8)) out += static_cast<char>(c < 0x100 ? c : '?');
  return out;
}

// These go into the vocabulary without conversion and are mixed into Russian and German texts too.
// Keep them ASCII: an 8-bit character here would put bad text into the plain areas without being
// counted as a fault.
const char* const english_words[] = {
    "the",     "of",        "and",      "a",       "to",      "in",      "is",       "you",
    "that",    "it",        "he",       "was",     "for",     "on",      "are",      "as",
    "with",    "his",       "they",     "I",       "at",      "be",      "this",     "have",
    "from",    "or",        "one",      "had",     "by",      "but",     "not",      "what",
    "all",     "were",      "we",       "when",    "your",    "can",     "said",     "there",
    "use",     "an",        "each",     "which",   "she",     "do",      "how",      "their",
    "if",      "will",      "up",       "other",   "about",   "out",     "many",     "then",
    "them",    "so",        "some",     "would",   "make",    "like",    "into",     "time",
    "has",     "look",      "two",      "more",    "go",      "see",     "no",       "way",
    "could",   "people",    "my",       "than",    "first",   "been",    "call",     "who",
    "its",     "now",       "find",     "long",    "down",    "day",     "did",      "get",
    "come",    "made",      "may",      "part",    "modem",   "mailer",  "tosser",   "echomail",
    "netmail", "nodelist",  "sysop",    "point",   "hub",     "uplink",  "packet",   "zone",
    "net",     "node",      "BBS",      "FidoNet", "poll",    "session", "archive",  "outbound",
    "inbound", "config",    "Linux",    "kernel",  "driver",  "serial",  "line",     "night",
    "weekend", "problem",   "question", "answer",  "thanks",  "really",  "probably", "anyway",
    "however", "software",  "hardware", "version", "release", "bug",     "fix",      "works",
    "broken",  "slow",      "fast",     "e.g.",    "etc.",    "OK,",     "well,",    "yes,",
    "no,",     "100%",      "binkd",    "hpt",     "GoldED",  "areafix", "filefix",  "robot",
    "echo",    "moderator", "rules",    "telnet",  "IP",      "DNS",     "port",     "24554",
};
// Held as UTF-8 and converted once by make_vocabulary. Letters outside the Russian alphabet, ASCII
// excepted, would turn into '?' in to_cp866.
const char* const russian_words[] = {
    "и",      "в",        "не",       "на",       "что",       "я",         "с",       "как",
    "это",    "по",       "но",       "он",       "все",       "так",       "уже",     "еще",
    "или",    "для",      "из",       "за",       "да",        "нет",       "может",   "быть",
    "только", "очень",    "хорошо",   "плохо",    "кто",       "где",       "когда",   "почему",
    "если",   "тоже",     "вот",      "сегодня",  "завтра",    "вчера",     "модем",   "нода",
    "поинт",  "линк",     "эха",      "почта",    "сисоп",     "тоссер",    "мейлер",  "конфиг",
    "файл",   "сеть",     "узел",     "версия",   "ошибка",    "работает",  "спасибо", "вопрос",
    "ответ",  "проблема", "ничего",   "понятно",  "кажется",   "давно",     "теперь",  "вообще",
    "ладно",  "конечно",  "наверное", "например", "говорят",   "пишет",     "письмо",  "сообщение",
    "аплинк", "даунлинк", "нодлист",  "фидо",     "компьютер", "программа", "Linux",   "binkd",
    "hpt",    "GoldED",   "OK",       "IMHO",
};
const char* const german_words[] = {
    "und",     "der",       "die",     "das",         "nicht",   "ist",     "ich",     "es",
    "mit",     "sich",      "auf",     "für",         "über",    "ein",     "eine",    "auch",
    "noch",    "schon",     "aber",    "wenn",        "dann",    "hier",    "heute",   "morgen",
    "gestern", "Größe",     "müssen",  "können",      "heißt",   "schön",   "während", "natürlich",
    "Grüße",   "Nachricht", "Netz",    "Knoten",      "Mailbox", "Problem", "danke",   "vielleicht",
    "läuft",   "Fehler",    "Version", "Einstellung", "Rechner", "Modem",   "Tosser",  "Mailer",
    "Punkt",   "gefällt",   "wäre",    "hätte",       "Lösung",  "Grund",   "Frage",   "Antwort",
    "Woche",   "jetzt",     "immer",   "wieder",      "zurück",  "Bücher",  "Straße",  "ja,",
    "nein,",   "also",      "genau",   "etwa",        "Linux",   "binkd",
};

// The words of each language in its area's encoding.
struct Vocabulary {
  // Filled once when the World is built. World::word returns references into these vectors, so
  // they must not change while messages are being made.
  std::vector<std::string> english, russian, german;
};

// Converting here rather than per word keeps the generator quick, since paragraph draws a word for
// every few bytes of output.
Vocabulary make_vocabulary() {
  Vocabulary v;
  for (const char* w : english_words) v.english.emplace_back(w);
  for (const char* w : russian_words) v.russian.push_back(to_cp866(w));
  for (const char* w : german_words) v.german.push_back(to_latin1(w));
  return v;
}

// Subjects and ORIGIN places, unlike the words, are converted in echomail each time one is picked;
// the English ones are used as they stand and so must be ASCII.
const char* const english_subjects[] = {
    "Hello everybody",      "New BBS software",    "Modem problems",
    "Nodelist update",      "Question about hpt",  "binkd and IPv6",
    "For sale: old modems", "Echomail statistics", "Linux mailer setup",
    "Help with areafix",    "Packet passwords",    "Zone mail hour",
    "Routing question",     "Old hardware",        "The weather today",
    "Book recommendation",  "Happy new year",      "Area list",
    "Moderator notice",     "Welcome to the echo", "Crash mail",
    "Dupes again",          "A strange bug",       "Testing, please ignore",
    "Rules of this echo",   "Retro computing",     "What editor do you use?",
    "Fidonews this week",   "Looking for a hub",   "Is anybody out there?",
};
const char* const russian_subjects[] = {
    "Привет всем",
    "Вопрос по binkd",
    "Нодлист",
    "Проблема с модемом",
    "Линк нужен",
    "Правила эхи",
    "Как настроить hpt",
    "Дупы",
    "Опять тишина",
    "С Новым годом",
    "Тест",
    "Помогите",
    "GoldED и кодировки",
    "Старое железо",
    "Погода",
    "Анекдот",
};
const char* const german_subjects[] = {
    "Hallo zusammen",
    "Frage zum Tosser",
    "Nodeliste",
    "Grüße aus Köln",
    "Modem läuft nicht",
    "Neue Version",
    "Wochenende",
    "Bücher-Tipp",
    "Straßenfest",
    "Fehler im Mailer",
    "Test, bitte ignorieren",
    "Schöne Feiertage",
};

// Besides filling ordinary ORIGIN lines, these are the padding that echomail strings together for
// the long_origin fault.
const char* const english_origins[] = {
    "The Lighthouse BBS",
    "Point of No Return",
    "Midnight Express * Amsterdam",
    "The Old Modem Shop",
    "Linux Users Point",
    "Bits and Bytes BBS",
    "Rainy Day BBS",
    "Home of the Sysops",
    "A Fido node in the woods",
    "The Cellar",
    "Nordic Lights * Oslo",
    "telnet://bbs.example.org",
    "Retro Haven BBS - retro.example.net:2323",
    "Somewhere over the rainbow",
};
const char* const russian_origins[] = {
    "Дом, милый дом", "Тихая гавань", "Где-то в Москве", "Ночной эфир",
    "Сибирская нода", "Старый модем", "Просто поинт",    "Уголок сисопа",
};
const char* const german_origins[] = {
    "Grüße aus Köln", "Die Mailbox am Rhein", "Nordlicht * Hamburg",
    "Bayerische Box", "Schöne Grüße",         "Der Knoten im Wald",
};

// The accented names are written as Latin-1 bytes, not UTF-8, and must not be passed through
// to_latin1. A \x escape swallows all hexadecimal digits that follow it, so a name with a letter
// from a to f right after the escape would need its literal split in two.
const char* const first_names_latin[] = {
    "John",    "Mary",     "Peter",     "Anna",     "Jan",         "Kees",    "Dirk",    "Ingrid",
    "Klaus",   "Heidi",    "Marco",     "Olaf",     "Sven",        "Tomas",   "Mike",    "Steve",
    "Linda",   "Rob",      "Frank",     "Paul",     "Hans",        "Nick",    "Richard", "Alan",
    "Jos\xe9", "Andr\xe9", "J\xfcrgen", "Bj\xf6rn", "Fran\xe7ois", "Ren\xe9",
};
const char* const last_names_latin[] = {
    "de Vries",  "Jansen",   "Bakker",   "Visser",   "Smit",  "Meyer",  "Schmidt",   "Schneider",
    "Fischer",   "Weber",    "Dubois",   "Martin",   "Rossi", "Hansen", "Johansson", "Nowak",
    "Smith",     "Johnson",  "Brown",    "Miller",   "Davis", "Wilson", "Taylor",    "Clark",
    "M\xfcller", "Sch\xf6n", "G\xf3mez", "Kowalski", "Baker", "Reed",
};
// Transliterated names in ASCII, so that the header fields, greetings and quote initials of the
// Cyrillic areas need no conversion.
const char* const first_names_russian[] = {
    "Sergey", "Alexey", "Dmitry", "Andrey", "Vladimir", "Nikolay", "Ivan",  "Pavel",
    "Oleg",   "Igor",   "Victor", "Yuri",   "Roman",    "Maxim",   "Elena", "Olga",
};
const char* const last_names_russian[] = {
    "Ivanov", "Petrov",  "Sidorov", "Smirnov", "Kuznetsov", "Popov",   "Sokolov", "Lebedev",
    "Kozlov", "Novikov", "Morozov", "Volkov",  "Solovyov",  "Vasilev", "Zaytsev", "Pavlov",
};

// Picked separately for the PID kludge and for the tear line, so the two in one message often name
// different programs.
const char* const programs[] = {
    "GoldED+/LNX 1.1.5-b20240306",
    "GoldED+/W32-MSVC 1.1.5-b20170303",
    "GoldED/386 3.00.Beta2+",
    "timEd/2 1.10.y2k",
    "Msged/LNX TE 06",
    "JamNNTPd/Linux 1",
    "Blue Wave/DOS v2.30",
    "SBBSecho 3.14-Linux",
    "Mystic BBS v1.12 A48",
    "hpt/lnx 1.9.0-cur 2022-10-12",
};

// ---- The world the messages travel through ----

struct Address {
  // A point of 0 means the node itself; address_text then leaves the point off.
  std::uint16_t zone = 2, net = 0, node = 0, point = 0;
};

struct Author {
  // In the bytes that go into the packet: ASCII for the English and Russian authors, possibly
  // Latin-1 for the German ones.
  std::string name;
  Address address;  // the author's system, the one the ORIGIN line names
};

struct Area {
  std::string name;
  Language language = Language::english;
  // Set in World's constructor from the area's random rank; pick_area reads it against the sum in
  // World::area_weights, so the two must change together.
  std::uint32_t weight = 1;  // share of the traffic
  // The nodes the area is distributed to, sorted by net and node: the
  // SEEN-BY lists of its messages are this set, varied a little.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> distribution;
  // The first six nets that make_distribution draws, in the order drawn; a net drawn twice stands
  // here twice and is then picked more often as a hop.
  std::vector<std::uint16_t> hub_nets;  // the nets its PATHs pass through
};

// One system that sends packets to this node. Its address goes into the packet header and the
// message headers and closes the PATH, and its habits (wrap column, product code, tosser name)
// mark all it sends.
struct Sender {
  Address address;
  // Relative share of the packets, not of the bytes: a hub's packets are also larger than a
  // downlink's.
  std::uint32_t weight;
  bool hub;              // a hub sends all areas; a downlink its own users' mail
  std::uint32_t wrap;    // its tosser wraps SEEN-BY and PATH lines at this column
  std::uint8_t product;  // the product code in its packet headers
  const char* password;
  const char* tosser;
};

// The weights add up to 100, of which the five hubs have 78, though pick_sender sums them itself
// and needs no fixed total. The hubs' nodes are also put into each area's distribution, so adding
// a hub here changes the SEEN-BY lists of all areas.
const Sender senders[] = {
    {{2, 250, 1, 0}, 30, true, 79, 0xFE, "HUBPASS", "hpt/lnx 1.9.0-cur 2022-10-12"},
    {{2, 250, 2, 0}, 14, true, 77, 0x0C, "", "SBBSecho 3.14-Linux"},
    {{2, 280, 1, 0}, 14, true, 79, 0xFE, "SECRET", "hpt/w32-mvcdll 1.9.0-cur 2020-03-21"},
    {{2, 5020, 1042, 0}, 12, true, 79, 0xFE, "R50", "hpt/lnx 1.9.0-cur 2022-10-12"},
    {{2, 240, 1, 0}, 8, true, 72, 0x3F, "", "Mystic 1.12 A48"},
    {{2, 250, 105, 0}, 3, false, 79, 0xFE, "", "hpt/lnx 1.9.0-cur 2022-10-12"},
    {{2, 250, 112, 0}, 3, false, 79, 0x1A, "", "FMail/Win32 2.1.0.18"},
    {{2, 250, 120, 0}, 2, false, 78, 0xFE, "", "hpt/lnx 1.9.0-cur 2022-10-12"},
    {{2, 250, 133, 0}, 2, false, 79, 0x0C, "", "SBBSecho 3.14-Linux"},
    {{2, 250, 141, 0}, 2, false, 79, 0xFE, "", "hpt/lnx 1.9.0-cur 2022-10-12"},
    {{2, 250, 150, 0}, 2, false, 72, 0x3F, "", "Mystic 1.12 A48"},
    {{2, 250, 166, 0}, 2, false, 79, 0xFE, "", "hpt/lnx 1.9.0-cur 2022-10-12"},
    {{2, 250, 171, 0}, 2, false, 79, 0x4B, "", "Squish v1.11"},
    {{2, 250, 189, 0}, 2, false, 79, 0xFE, "", "hpt/lnx 1.9.0-cur 2022-10-12"},
    {{2, 250, 190, 0}, 2, false, 79, 0xFE, "", "hpt/lnx 1.9.0-cur 2022-10-12"},
};

// This node.
constexpr std::uint16_t own_net = 250, own_node = 10;

// The areas: plain ones, Cyrillic ones and Latin-1 ones.
const char* const english_areas[] = {
    "FIDONEWS",    "FTSC_PUBLIC",  "FIDOSOFT.HUSKY", "FIDO_SYSOP", "Z1_SYSOP",
    "Z2_SYSOP",    "R25_SYSOP",    "NET_DEV",        "ECHOLIST",   "FILEGATE",
    "BBS_ADS",     "BBS_CARNIVAL", "SYNCHRONET",     "MYSTIC",     "BINKD",
    "GOLDED",      "LINUX",        "LINUX_BBS",      "DEBIAN",     "FREEBSD",
    "OS2",         "DOS",          "WIN32",          "AMIGA",      "ATARI_ST",
    "C64",         "RETRO_COMP",   "VINTAGE_COMP",   "C_ECHO",     "CPP",
    "PASCAL",      "ASM",          "PYTHON",         "RUST",       "GO_LANG",
    "JAVA",        "PERL",         "WEB_DEV",        "DATABASE",   "NETWORKS",
    "SECURITY",    "HAM_RADIO",    "ELECTRONICS",    "ARDUINO",    "RASPBERRY_PI",
    "SCIENCE",     "SPACE",        "ASTRONOMY",      "WEATHER",    "BOOKS",
    "SCIFI",       "MOVIES",       "MUSIC",          "JAZZ",       "COOKING",
    "GARDENING",   "CARS",         "MOTORCYCLES",    "TRAVEL",     "AVIATION",
    "TRAINS",      "HUMOR",        "DEBATE",         "POLITICS",   "JOBS",
    "HEALTH",      "PETS",         "GAMES",          "CHESS",      "PHOTOGRAPHY",
    "HOME_REPAIR", "SPORTS",
};
// Names that also stand in strict_russian_areas or chatty_russian_areas move to those sections of
// the configuration; the rest share the general Cyrillic one.
const char* const russian_areas[] = {
    "RU.FIDONET",     "RU.SYSOP",     "RU.LINUX",    "RU.UNIX",     "RU.GOLDED",      "RU.HUSKY",
    "RU.BINKD",       "RU.HARDWARE",  "RU.NETWORK",  "RU.MODEM",    "RU.PROGRAMMING", "RU.PASCAL",
    "RU.C",           "RU.DELPHI",    "RU.PYTHON",   "RU.HUMOR",    "RU.ANEKDOT",     "RU.CINEMA",
    "RU.MUSIC",       "RU.BOOKS",     "RU.FANTASY",  "RU.AUTO",     "RU.PHOTO",       "RU.TRAVEL",
    "RU.COOKING",     "RU.POLITICS",  "RU.SCIENCE",  "RU.SPACE",    "RU.HISTORY",     "RU.GAMES",
    "RU.CHESS",       "RU.COMPUTERS", "RU.WINDOWS",  "RU.OS2",      "RU.DOS",         "RU.FLAME",
    "RU.TALK",        "RU.GENERAL",   "RU.JOBS",     "RU.MEDICINE", "SU.GENERAL",     "SU.HARDW.PC",
    "SU.HARDW.SOUND", "SU.SOFT",      "SU.FIDOTECH", "SU.POL",      "SU.BOOKS",       "SU.MUSIC",
    "SU.FLAME",       "SU.TALK",      "R50.SYSOP",   "R50.GENERAL", "R50.LOCAL",      "R50.TALK",
    "R50.FLAME",      "R50.ADVERTS",
};
const char* const german_areas[] = {
    "DE.FIDO",     "DE.SYSOP",   "DE.TALK",     "DE.LINUX",   "DE.COMPUTER", "DE.HUMOR",
    "DE.AUTO",     "DE.REISEN",  "DE.KOCHEN",   "DE.POLITIK", "DE.WISSEN",   "DE.MUSIK",
    "DE.BUECHER",  "DE.FILME",   "DE.HAMRADIO", "DE.RETRO",   "AT.GENERAL",  "CH.GENERAL",
    "NL.ALGEMEEN", "NL.SYSOP",   "NL.LINUX",    "NL.HUMOR",   "FR.GENERAL",  "FR.SYSOP",
    "SE.FIDO",     "FI.GENERAL", "DK.GENERAL",  "NO.GENERAL",
};

// Areas with settings of their own (the configuration's area sections).
const char* const strict_english_areas[] = {"FIDONEWS", "FTSC_PUBLIC", "FIDO_SYSOP", "Z2_SYSOP"};
// Matched against russian_areas by exact name when the configuration is built, so a name that is
// not in that table has no effect at all.
const char* const strict_russian_areas[] = {"RU.FIDONET", "RU.SYSOP", "SU.FIDOTECH", "R50.SYSOP"};
// The English lists, unlike the Russian ones, are copied straight into their sections. English
// areas in neither list get no section of their own and run on the general settings.
const char* const chatty_english_areas[] = {"HUMOR", "DEBATE", "POLITICS"};
const char* const chatty_russian_areas[] = {"RU.FLAME", "SU.FLAME", "R50.FLAME"};

// Exact, case-sensitive comparison; the lists have three or four names, so a linear search will
// do.
bool listed(const std::string& name, const char* const* list, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (name == list[i]) return true;
  }
  return false;
}

// Nets by language region; seven in ten come from the first two ranges.
struct NetRange {
  // Both ends are included, since net_for hands them to Random::range, whose bounds are inclusive.
  std::uint16_t low, high;
};
// net_for indexes these tables with 0 to 3, so each must keep four ranges, the two most common
// ones first.
const NetRange english_nets[] = {{200, 299}, {300, 399}, {2000, 2099}, {2400, 2499}};
// The last range lies inside the first, which makes nets 5010 to 5030 denser than the rest of 5000
// to 5099.
const NetRange russian_nets[] = {{5000, 5099}, {4500, 4699}, {450, 469}, {5010, 5030}};
const NetRange german_nets[] = {{240, 249}, {2400, 2499}, {280, 286}, {200, 299}};

// Draws the number of digits first: 60 % have one or two, 30 % three and 10 % four. A single draw
// from 1 to 9999 would make nine in ten numbers four digits long, and the SEEN-BY lines would wrap
// unlike real ones.
std::uint16_t node_number(Random& random) {
  std::uint32_t kind = random.range(0, 99);
  return static_cast<std::uint16_t>(kind < 60   ? random.range(1, 99)
                                    : kind < 90 ? random.range(100, 999)
                                                : random.range(1000, 9999));
}

std::uint16_t net_for(Random& random, Language language) {
  const NetRange* ranges = language == Language::russian  ? russian_nets
                           : language == Language::german ? german_nets
                                                          : english_nets;
  // The first draw chooses the pair of ranges and the second one of the two, so each of the first
  // two ranges gets 35 % of the nets and each of the last two 15 %.
  const NetRange& r = ranges[random.range(0, 99) < 70 ? random.range(0, 1) : random.range(2, 3)];
  return static_cast<std::uint16_t>(random.range(r.low, r.high));
}

// A plain enum wrapped in a struct: the kinds need the Fault:: prefix but still convert to int,
// which is how pick_fault and echomail pass them around.
struct Fault {
  enum Kind {
    none,
    eight_bit_in_plain,  // a Latin-1 line in a plain area
    long_origin,         // an ORIGIN line of more than 79 characters
    old_date,            // a dupe from a rescan, months old
    path_4d,             // a PATH entry with its zone
    unsorted_seen_by,    // two SEEN-BY entries swapped
    long_seen_by,        // a tosser that wraps SEEN-BY lines past 80 columns
    long_from,           // a From name of more than 35 characters
    other_zone,          // an othernet ORIGIN address (zone 21)
    too_long,            // a message beyond Message.Length
    bad_date,            // a date field no tosser should write
    empty_subject,
    no_origin,       // a tear line and no ORIGIN line
    ansi,            // ANSI colour codes in the text
    no_path,         // no PATH line at all
    hidden_seen_by,  // SEEN-BY lines behind ^A
  };
};

// How often each kind of fault comes, per thousand bad messages.
const std::pair<int, std::uint32_t> fault_shares[] = {
    {Fault::eight_bit_in_plain, 200},
    {Fault::long_origin, 120},
    {Fault::old_date, 120},
    {Fault::path_4d, 80},
    {Fault::unsorted_seen_by, 80},
    {Fault::long_seen_by, 70},
    {Fault::long_from, 60},
    {Fault::other_zone, 50},
    {Fault::too_long, 40},
    {Fault::bad_date, 40},
    {Fault::empty_subject, 40},
    {Fault::no_origin, 40},
    {Fault::ansi, 30},
    {Fault::no_path, 20},
    {Fault::hidden_seen_by, 10},
};

// Two ways to be bad: the first and last have the layout of a real date with values no calendar or
// clock has, the other two have another layout altogether.
const char* const bad_dates[] = {"31 Feb 26  25:61:00", "Someday in December", "21-12-26 06:55:58",
                                 "00 Xxx 00  00:00:00"};

// All state of one generation run. The constructor builds areas, distributions and authors; after
// that only random and serial move on, as messages are written. Everything draws from the one
// generator, so the order and number of draws decide the output: one draw added, removed or moved
// changes all bytes after it for the same seed.
struct World {
  // Always passed by reference, since a copy would repeat draws. chance() counts in thousandths:
  // chance(20) is the 2 % of bad messages.
  Random random;
  // The moment the dates of messages and packet headers are reckoned from; it is taken once, so
  // all packets of a run agree on it.
  std::time_t now;
  Vocabulary words = make_vocabulary();
  std::vector<Area> areas;
  // The sum of all Area::weight values; pick_area takes its draw modulo this.
  std::uint64_t area_weights = 0;
  std::vector<Author> english_authors, russian_authors, german_authors;
  // Counted up before each MSGID, in echomail and net mail alike, so no two messages of a run
  // share a serial number; the first one written is 65a00001.
  std::uint32_t serial = 0x65A00000;

  World(std::uint64_t seed, std::time_t day_end) : random(seed), now(day_end) {
    auto add = [&](const char* const* names, std::size_t n, Language language) {
      for (std::size_t i = 0; i < n; ++i) {
        Area a;
        a.name = names[i];
        a.language = language;
        areas.push_back(std::move(a));
      }
    };
    add(english_areas, std::size(english_areas), Language::english);
    add(russian_areas, std::size(russian_areas), Language::russian);
    add(german_areas, std::size(german_areas), Language::german);
    // Very unequal traffic: the areas in a shuffled order get weights that
    // fall like 1/rank.
    std::vector<std::size_t> order(areas.size());
    // Start from the identity, so that the swaps below yield a permutation: each area gets one
    // rank and none is left out.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (std::size_t i = order.size(); i > 1; --i) {
      // Position i - 1 is swapped with one of the i places up to and including itself, which makes
      // all orders about equally likely.
      std::swap(order[i - 1], order[random.next() % i]);
    }
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
      Area& a = areas[order[rank]];
      // The 4 added to the rank keeps the busiest area from swamping the others: rank 0 gets
      // 25000, rank 1 20000, and the last of the 156 areas, rank 155, 628, so the busiest has some
      // 40 times the traffic of the quietest.
      a.weight = static_cast<std::uint32_t>(100000 / (rank + 4));
      area_weights += a.weight;
      // Runs in rank order, not table order, and draws many numbers from the generator; moving it
      // to a loop of its own would change the output for every seed.
      make_distribution(a);
    }
    make_authors(english_authors, Language::english, 400);
    make_authors(russian_authors, Language::russian, 300);
    make_authors(german_authors, Language::german, 150);
  }

  // Draws nets and some nodes in each, adds the hubs and this node, then sorts and removes
  // duplicates. The result is the master list from which echomail makes each message's SEEN-BY.
  void make_distribution(Area& a) {
    std::uint32_t kind = random.range(0, 99);
    // Some 35 % of the areas are small with 8 to 20 nets, 45 % middling and 20 % large with up to
    // 90; this spread gives the SEEN-BY lists their range of lengths.
    std::uint32_t n_nets = kind < 35   ? random.range(8, 20)
                           : kind < 80 ? random.range(20, 45)
                                       : random.range(45, 90);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> nodes;
    for (std::uint32_t i = 0; i < n_nets; ++i) {
      std::uint16_t net = net_for(random, a.language);
      std::uint32_t count = 1;
      while (count < 12 && random.chance(550)) ++count;
      // The count above starts at 1 and grows with a chance of 55 % each time up to 12, so 45 % of
      // the nets have a single node and long runs within one net are rare.
      for (std::uint32_t k = 0; k < count; ++k) nodes.emplace_back(net, node_number(random));
      // Taken before the sort, so the hub nets are a random choice and not the six lowest numbers.
      if (i < 6) a.hub_nets.push_back(net);
    }
    // The area reaches this node through the hubs.
    for (const Sender& s : senders) {
      if (s.hub) nodes.emplace_back(s.address.net, s.address.node);
    }
    // Without this entry a list would lack the node the mail is delivered to; echomail adds it
    // again, because its random omissions may drop it.
    nodes.emplace_back(own_net, own_node);
    std::sort(nodes.begin(), nodes.end());
    // A net can be drawn twice and a node number can repeat within a net. unique only removes
    // equal neighbours, so it has to follow the sort.
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    a.distribution = std::move(nodes);
  }

  // Appends n authors with name and home address. Names may repeat; an author is one entry of the
  // pool, not a unique person.
  void make_authors(std::vector<Author>& out, Language language, int n) {
    for (int i = 0; i < n; ++i) {
      Author a;
      if (language == Language::russian) {
        a.name =
            std::string(random.pick(first_names_russian)) + " " + random.pick(last_names_russian);
      } else {
        // The plain areas' writers have plain names: their names come back
        // in the texts of replies.
        auto eight_bit = [](const std::string& name) {
          return std::any_of(name.begin(), name.end(), [](char c) { return c < 0; });
        };
        // English authors are drawn again until both names are ASCII. 24 of the 30 first names and
        // 27 of the 30 last names are, so 72 % of the tries succeed; tables with no ASCII name
        // left would make this loop endless.
        do {
          a.name =
              std::string(random.pick(first_names_latin)) + " " + random.pick(last_names_latin);
        } while (language == Language::english && eight_bit(a.name));
      }
      // One English author in five lives in zone 1, all others in zone 2. The && skips the draw
      // for the other languages, so reordering the condition would shift the random sequence.
      a.address.zone = language == Language::english && random.chance(200) ? 1 : 2;
      a.address.net = net_for(random, language);
      a.address.node = node_number(random);
      // A quarter of the authors are points, which gives their MSGID and ORIGIN a four-part
      // address; PATH and SEEN-BY name only the node.
      a.address.point = random.chance(250) ? static_cast<std::uint16_t>(random.range(1, 60)) : 0;
      out.push_back(std::move(a));
    }
  }

  const std::vector<Author>& authors(Language language) const {
    return language == Language::russian  ? russian_authors
           : language == Language::german ? german_authors
                                          : english_authors;
  }

  // Weighted choice: the draw is walked down the areas, less each weight passed. With weights
  // 25000 and 20000 in front, a draw of 30000 leaves 5000 after the first and lands in the second.
  // The reference stays valid because the vector no longer grows after the constructor.
  Area& pick_area() {
    std::uint64_t at = random.next() % area_weights;
    for (Area& a : areas) {
      if (at < a.weight) return a;
      at -= a.weight;
    }
    return areas.back();
  }

  // Drawing again until an English area comes up keeps the traffic shares among the English areas
  // as they are. It needs at least one such area with a weight above 0, or it never returns.
  Area& pick_plain_area() {
    for (;;) {
      Area& a = pick_area();
      if (a.language == Language::english) return a;
    }
  }

  const std::string& word(Language language) {
    const std::vector<std::string>& list = language == Language::russian  ? words.russian
                                           : language == Language::german ? words.german
                                                                          : words.english;
    // A Cyrillic or German text has its share of English words too.
    if (language != Language::english && random.chance(100)) {
      // One word in ten, on top of the Latin-script words that the Russian and German lists have
      // themselves.
      return words.english[random.next() % words.english.size()];
    }
    return list[random.next() % list.size()];
  }
};

// The longest text four 16-bit numbers can give has 23 characters, so the buffer cannot cut one
// off.
std::string address_text(const Address& a) {
  char text[40];
  if (a.point != 0) {
    std::snprintf(text, sizeof text, "%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
  } else {
    std::snprintf(text, sizeof text, "%u:%u/%u", a.zone, a.net, a.node);
  }
  return text;
}

// First letters of the first two words: "Kees de Vries" gives "Kd", which makes the quote prefix "
// Kd> ".
std::string initials(const std::string& name) {
  std::string out;
  bool at_start = true;
  for (char c : name) {
    if (c == ' ') {
      at_start = true;
    } else if (at_start) {
      // An 8-bit initial is left out rather than replaced by the next letter: at_start is cleared
      // either way, so the rest of the word is passed over.
      if (static_cast<unsigned char>(c) < 0x80) out += c;
      at_start = false;
    }
  }
  return out.substr(0, 2);
}

// Lines of words, wrapped at a width of 60 to 78 columns (or, for an
// editor that leaves the wrapping to the reader, one long line), each with
// `prefix` in front, until `target` bytes are there.
void paragraph(World& w, Language language, std::string& out, std::size_t target,
               const std::string& prefix) {
  // `out` already holds the text before this paragraph, so the target is measured from here; it
  // counts prefixes and line ends too.
  std::size_t start = out.size();
  // Only unquoted text may run in long lines, as a quoting editor wraps what it quotes. With a
  // prefix the && also skips the draw.
  bool long_lines = prefix.empty() && w.random.chance(40);
  std::size_t width = long_lines ? 600 : w.random.range(60, 78);
  while (out.size() - start < target) {
    std::size_t line_start = out.size();
    out += prefix;
    // In the ordinary case all lines of a paragraph share one width; with long lines each gets a
    // limit of its own and `width` is not used.
    std::size_t limit = long_lines ? w.random.range(150, 600) : width;
    bool first = true;
    for (;;) {
      const std::string& word = w.word(language);
      // The 1 is the blank before the word: at 58 columns with a limit of 62, "echomail" would
      // make 67 and starts a new line. The word drawn is then dropped, not carried over. The test
      // of `first` lets one word onto each line whatever its length, so the loop always makes
      // progress.
      if (out.size() - line_start + word.size() + 1 > limit && !first) break;
      if (!first) out += ' ';
      out += word;
      first = false;
      // Once the target is reached the paragraph may stop, but only past half the line's width, so
      // it does not end in a stub. It therefore overshoots the target by up to about a line.
      if (out.size() - start >= target && out.size() - line_start > limit / 2) break;
    }
    if (w.random.chance(150)) out += '.';
    // A bare carriage return ends a line in a packed FidoNet message; no line feed follows.
    out += '\r';
  }
}

// Takes the part of the name before the first blank; with no blank, as in "All", find returns npos
// and the whole name is used. The name is appended as it is, since it is already in the area's
// encoding; only the fixed words may need converting.
std::string greeting(World& w, Language language, const std::string& to) {
  std::string first = to.substr(0, to.find(' '));
  switch (language) {
    case Language::russian:
      return (w.random.chance(500) ? to_cp866("Привет, ") : to_cp866("Здравствуй, ")) + first +
             "!\r\r";
    case Language::german:
      return (w.random.chance(500) ? "Hallo " : "Moin ") + first + ",\r\r";
    case Language::english:
      break;
  }
  return (w.random.chance(500) ? "Hello " : "Hi ") + first + (w.random.chance(500) ? "!" : ",") +
         "\r\r";
}

// The counterpart of greeting, with the author's own first name. The German phrase goes through
// to_latin1 here because of its ü and ß, while the German greetings are plain ASCII.
std::string closing(World& w, Language language, const std::string& from) {
  std::string first = from.substr(0, from.find(' '));
  switch (language) {
    case Language::russian:
      return to_cp866(w.random.chance(500) ? "С уважением, " : "Пока, ") + first + ".\r\r";
    case Language::german:
      return to_latin1("Grüße, ") + first + "\r\r";
    case Language::english:
      break;
  }
  return std::string(w.random.chance(500) ? "Best regards, " : "Cheers, ") + first + "\r\r";
}

// SEEN-BY or PATH lines: "net/node" at each net change and at the start of
// each line, "node" within a net; a new line is begun before an entry would
// pass column `wrap`.
void node_lines(std::string& out, const char* tag,
                const std::vector<std::pair<std::uint16_t, std::uint16_t>>& nodes,
                std::uint32_t wrap, std::size_t zone_at = static_cast<std::size_t>(-1)) {
  // Nodes 250/1, 250/10 and 280/1 give "SEEN-BY: 250/1 10 280/1". The short form depends on equal
  // nets standing next to each other, so a sorted list gives the shortest lines.
  std::string line = tag;
  std::uint16_t line_net = 0;
  bool line_empty = true;
  char entry[32];
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto [net, node] = nodes[i];
    // Writes one chosen entry with its zone, for the path_4d fault; the default of -1, the largest
    // size_t, matches no index.
    if (i == zone_at) {
      std::snprintf(entry, sizeof entry, " 2:%u/%u", net, node);
    } else if (line_empty || net != line_net) {
      std::snprintf(entry, sizeof entry, " %u/%u", net, node);
    } else {
      std::snprintf(entry, sizeof entry, " %u", node);
    }
    // The entry's text includes its leading blank, so a line may be exactly `wrap` long but no
    // longer. An empty line takes its entry without this test, so no line is written with the tag
    // alone.
    if (!line_empty && line.size() + std::strlen(entry) > wrap) {
      out += line;
      out += '\r';
      line = tag;
      // The entry may have been formatted as a bare node number; at the start of a line it would
      // have no net to refer to, so it is written again in full.
      std::snprintf(entry, sizeof entry, " %u/%u", net, node);
    }
    line += entry;
    line_net = net;
    line_empty = false;
  }
  // The loop writes a line only when the next entry does not fit, so the last one is always still
  // pending here.
  out += line;
  out += '\r';
}

void add_kludge(std::string& out, const char* format, const std::string& a,
                const std::string& b = "") {
  char line[200];
  // A format with a single %s ignores the second argument. Text beyond 199 characters is cut, and
  // the carriage return is added afterwards, so the line is closed in any case.
  std::snprintf(line, sizeof line, format, a.c_str(), b.c_str());
  out += '\x01';
  out += line;
  out += '\r';
}

// Always eight digits, padded with zeros, the usual form of a MSGID serial number.
std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Chooses only the label in the CHRS kludge; the text is in code page 866 or Latin-1 whatever name
// is drawn here.
const char* chrs_for(Random& random, Language language) {
  switch (language) {
    case Language::russian:
      return random.chance(900) ? "CP866 2" : "IBMPC 2";
    case Language::german:
      return random.chance(800) ? "LATIN-1 2" : "CP850 2";
    case Language::english:
      break;
  }
  // The second draw is made only if the first fails: 60 % LATIN-1, 20 % IBMPC and 20 % ASCII.
  return random.chance(600) ? "LATIN-1 2" : random.chance(500) ? "IBMPC 2" : "ASCII 1";
}

int pick_fault(Random& random) {
  // The shares in the table add up to 1000, so a draw from 0 to 999 always falls within it. A draw
  // of 350 leaves 150 after the first entry and 30 after the second, which is below 120: old_date.
  // After changing a share, adjust the others to keep the sum.
  std::uint32_t at = random.range(0, 999);
  for (auto [kind, share] : fault_shares) {
    if (at < share) return kind;
    at -= share;
  }
  return Fault::eight_bit_in_plain;
}

// One echomail message from `sender`; `fault` is what is wrong with it.
test::PackedMessage echomail(World& w, const Sender& sender, int fault) {
  Random& r = w.random;
  // 8-bit text is only a fault where the alphabet is plain, so this kind must not land in a
  // Cyrillic or Latin-1 area.
  Area& area = fault == Fault::eight_bit_in_plain ? w.pick_plain_area() : w.pick_area();
  const std::vector<Author>& pool = w.authors(area.language);
  // A copy, because the address may be replaced below; the pool itself must stay as it is for
  // later messages.
  Author author = pool[r.next() % pool.size()];
  if (!sender.hub) {
    // A downlink's own users: the node itself and its points.
    author.address = sender.address;
    author.address.point = r.chance(400) ? static_cast<std::uint16_t>(r.range(1, 20)) : 0;
  }
  // Comes after the downlink's address so that it wins over it. The address then shows up in the
  // MSGID, the ORIGIN, and without its zone in PATH and SEEN-BY.
  if (fault == Fault::other_zone)
    author.address = {21, 1, static_cast<std::uint16_t>(r.range(100, 199)), 0};
  const Author& other = pool[r.next() % pool.size()];
  bool reply = r.chance(550);

  test::PackedMessage m;
  // The message header names the two ends of this hop, not the author's system; the author is
  // found in MSGID and ORIGIN.
  m.orig_net = sender.address.net;
  m.orig_node = sender.address.node;
  m.dest_net = own_net;
  m.dest_node = own_node;
  // Old dupes are 65 to 300 days old, beyond the 60 days of Date.Old in the configuration below;
  // other messages are between a minute and six days old, inside even the 30 days of the strict
  // Cyrillic areas.
  m.dateTime = fault == Fault::old_date   ? date_time(w.now, r.range(65, 300) * 86400u)
               : fault == Fault::bad_date ? std::string(r.pick(bad_dates))
                                          : date_time(w.now, r.range(60, 6 * 86400));
  // The added text alone has 35 characters, so with any name in front the field is longer than the
  // 35 allowed.
  m.fromUserName =
      fault == Fault::long_from ? author.name + " of the Lighthouse BBS in Rotterdam" : author.name;
  m.toUserName = reply ? other.name : "All";
  std::string subject = area.language == Language::russian  ? to_cp866(r.pick(russian_subjects))
                        : area.language == Language::german ? to_latin1(r.pick(german_subjects))
                                                            : std::string(r.pick(english_subjects));
  m.subject = fault == Fault::empty_subject ? "" : reply ? "Re: " + subject : subject;

  std::string& t = m.text;
  // The area tag has to be the first line of the text and has no ^A in front, unlike the kludges
  // after it; this line is what makes the message echomail.
  t = "AREA:" + area.name + "\r";
  std::string origin = address_text(author.address);
  // Uses the author's address after the changes above, so MSGID and ORIGIN always agree.
  add_kludge(t, "MSGID: %s %s", origin, hex8(++w.serial));
  if (reply)
    add_kludge(t, "REPLY: %s %s", address_text(other.address),
               hex8(static_cast<std::uint32_t>(r.next())));
  if (r.chance(900)) add_kludge(t, "PID: %s", r.pick(programs));
  if (r.chance(850)) {
    // Eastward offsets are written without a plus sign; only the western one has a sign.
    add_kludge(t, "TZUTC: %s",
               area.language == Language::russian ? "0300"
               : author.address.zone == 1         ? "-0500"
                                                  : (r.chance(500) ? "0100" : "0000"));
  }
  if (r.chance(800)) add_kludge(t, "CHRS: %s", chrs_for(r, area.language));
  if (r.chance(300)) add_kludge(t, "TID: %s", sender.tosser);

  // The text: mostly a few hundred bytes to a few KB.
  std::uint32_t size_class = r.range(0, 99);
  // The classes hold 60, 28, 9 and 3 % of the messages, so few messages are long although the long
  // ones carry a good part of the bytes.
  std::size_t body = size_class < 60   ? r.range(100, 800)
                     : size_class < 88 ? r.range(800, 2500)
                     : size_class < 97 ? r.range(2500, 6000)
                                       : r.range(6000, 12000);
  if (fault == Fault::too_long) body = r.range(17000, 24000);
  // Set after the kludges, so that `body` counts greeting and text only.
  std::size_t text_start = t.size();
  t += greeting(w, area.language, reply ? other.name : std::string("All"));
  if (fault == Fault::ansi) t += "\x1b[1;33mNEW!\x1b[0m ";
  if (reply) {
    // Two quoting styles: a bare "> " for three replies in ten, otherwise the initials of the
    // person quoted, as in " JS> ".
    std::string quote = r.chance(300) ? "> " : " " + initials(other.name) + "> ";
    t += other.name + " wrote to " + (r.chance(500) ? "All" : author.name) + ":\r\r";
    // Each round adds a quoted paragraph and an answer to it. The size is tested between rounds
    // only, so the text can end somewhat past `body` but never breaks off in the middle.
    while (t.size() - text_start < body) {
      paragraph(w, area.language, t, r.range(40, 300), quote);
      // A quote within a quote: the prefix becomes " >> " or " > JS> ".
      if (r.chance(150)) paragraph(w, area.language, t, r.range(40, 150), " >" + quote);
      t += '\r';
      paragraph(w, area.language, t, r.range(60, 400), "");
      t += '\r';
    }
  } else {
    while (t.size() - text_start < body) {
      paragraph(w, area.language, t, r.range(100, 700), "");
      t += '\r';
    }
  }
  // Half of these lines are Latin-1 and half code page 866; both hold bytes from 0x80 up, which
  // the plain alphabet does not allow.
  if (fault == Fault::eight_bit_in_plain) {
    t += r.chance(500) ? to_latin1("P.S. Schöne Grüße aus Köln, Jürgen.\r")
                       : to_cp866("P.S. Всем привет из Москвы!\r");
  }
  t += closing(w, area.language, author.name);

  // Tear line and ORIGIN.
  t += r.chance(100) ? std::string("---\r") : "--- " + std::string(r.pick(programs)) + "\r";
  if (fault != Fault::no_origin) {
    std::string place = area.language == Language::russian  ? to_cp866(r.pick(russian_origins))
                        : area.language == Language::german ? to_latin1(r.pick(german_origins))
                                                            : std::string(r.pick(english_origins));
    std::string line = " * Origin: " + place;
    std::string tail = " (" + origin + ")";
    // Padding goes on until text and address together pass 90 columns, so the line is clearly
    // beyond the limit of 79 whichever places are drawn.
    if (fault == Fault::long_origin) {
      while (line.size() + tail.size() <= 90) line += " - " + std::string(r.pick(english_origins));
    } else if (line.size() + tail.size() > 79) {
      // Only the place text is cut, so the address in brackets stays whole: a tail of 17
      // characters, such as " (2:5020/1042.12)", leaves 62 for the rest and the line comes to
      // exactly 79.
      line.resize(79 - tail.size());
    }
    t += line + tail + "\r";
  }

  // The PATH: the author's node, some hubs, the sender.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> path;
  path.emplace_back(author.address.net, author.address.node);
  if (sender.hub) {
    std::uint32_t hops = r.range(1, 7);
    // The test for an empty hub_nets guards the modulo below against a division by zero.
    for (std::uint32_t h = 0; h < hops && !area.hub_nets.empty(); ++h) {
      std::uint16_t net = area.hub_nets[r.next() % area.hub_nets.size()];
      // Six hops in ten go through node 1 of their net, the others through a low node number.
      path.emplace_back(net, static_cast<std::uint16_t>(r.chance(600) ? 1 : r.range(2, 50)));
    }
    path.emplace_back(sender.address.net, sender.address.node);
  }
  // A hub was just added, and a downlink's author normally has the downlink's own node, so nothing
  // is appended. With the other_zone fault a downlink's PATH starts at a foreign node, and this
  // adds the sender so that the PATH still ends with it.
  if (path.back() != std::make_pair(sender.address.net, sender.address.node)) {
    path.emplace_back(sender.address.net, sender.address.node);
  }

  // The SEEN-BY: the area's distribution as this message found it, with
  // the author's node and every node of the PATH.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> seen;
  if (sender.hub) {
    seen.reserve(area.distribution.size() + path.size() + 4);
    for (const auto& n : area.distribution) {
      // Each node is left out with a chance of 3 %, so two messages of one area rarely have quite
      // the same list, as if they had come by different routes.
      if (!r.chance(30)) seen.push_back(n);
    }
    std::uint32_t extra = r.range(0, 4);
    for (std::uint32_t i = 0; i < extra; ++i) {
      seen.emplace_back(net_for(r, area.language), node_number(r));
    }
  }
  // Must come after the random omissions: the nodes the message passed through belong in the
  // SEEN-BY even if they were dropped above or were never in the distribution. A downlink's
  // message has only these and this node.
  for (const auto& n : path) seen.push_back(n);
  seen.emplace_back(own_net, own_node);
  std::sort(seen.begin(), seen.end());
  // Path nodes are often in the distribution already. The sort before this brings them together
  // for unique and also groups the nets for node_lines.
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  // Done after sorting, and since the entries are all different, swapping two neighbours is sure
  // to break the order. With three entries `at` is 0 or 1, so at + 1 stays in range; a list of two
  // is left sorted.
  if (fault == Fault::unsorted_seen_by && seen.size() >= 3) {
    std::size_t at = r.range(0, static_cast<std::uint32_t>(seen.size()) - 2);
    std::swap(seen[at], seen[at + 1]);
  }
  // 84 to 100 columns against the 80 of Seen_By.Max_Len; the PATH keeps the sender's usual width,
  // so only the SEEN-BY lines are at fault.
  std::uint32_t wrap = fault == Fault::long_seen_by ? r.range(84, 100) : sender.wrap;
  node_lines(t, fault == Fault::hidden_seen_by ? "\x01SEEN-BY:" : "SEEN-BY:", seen, wrap);
  if (fault != Fault::no_path) {
    // Any entry may get the zone. The path is never empty, because the author's node always goes
    // in, so size() - 1 cannot wrap around.
    std::size_t zone_at = fault == Fault::path_4d
                              ? r.range(0, static_cast<std::uint32_t>(path.size()) - 1)
                              : static_cast<std::size_t>(-1);
    node_lines(t, "\x01PATH:", path, sender.wrap, zone_at);
  }
  return m;
}

// Net mail to this node's sysop or its users.
test::PackedMessage net_mail(World& w) {
  Random& r = w.random;
  const Author& author = w.english_authors[r.next() % w.english_authors.size()];
  test::PackedMessage m;
  // Net mail names the author's own node in the header, where echomail names the system that sent
  // the packet.
  m.orig_net = author.address.net;
  m.orig_node = author.address.node;
  m.dest_net = own_net;
  m.dest_node = own_node;
  m.attribute = 0x0101;  // private, local
  m.dateTime = date_time(w.now, r.range(60, 3 * 86400));
  m.toUserName = r.chance(700) ? "Joe Sysop" : "Areafix";
  m.fromUserName = author.name;
  // Depends on the recipient chosen two lines above: the robot expects a password as the subject,
  // a person gets an ordinary one.
  m.subject = m.toUserName == "Areafix" ? "PASSWORD" : r.pick(english_subjects);
  std::string& t = m.text;
  char line[200];
  // INTL gives the destination first, then the origin, with the zones that the message header
  // lacks. It has no room for a point, which is what FMPT below is for.
  std::snprintf(line, sizeof line, "\x01INTL 2:%u/%u %u:%u/%u\r", own_net, own_node,
                author.address.zone, author.address.net, author.address.node);
  t = line;
  if (author.address.point != 0) {
    // The literal is split because F is a hexadecimal digit: joined, "\x01F" would be read as one
    // escape and not as ^A followed by FMPT.
    std::snprintf(line, sizeof line,
                  "\x01"
                  "FMPT %u\r",
                  author.address.point);
    t += line;
  }
  add_kludge(t, "MSGID: %s %s", address_text(author.address), hex8(++w.serial));
  add_kludge(t, "PID: %s", r.pick(programs));
  if (m.toUserName == "Areafix") {
    // Commands in place of prose: ask for the area list, link one area and unlink another.
    t += "%LIST\r+RU.LINUX\r-BBS_ADS\r";
  } else {
    t += greeting(w, Language::english, "Joe Sysop");
    paragraph(w, Language::english, t, r.range(200, 1500), "");
    t += closing(w, Language::english, author.name);
  }
  // A tear line but no ORIGIN, SEEN-BY or PATH, which belong to echomail.
  t += "--- " + std::string(r.pick(programs)) + "\r";
  return m;
}

// The same walk as in pick_area: with weights 30 and 14 in front, a draw of 35 leaves 5 and picks
// the second sender. Summing the table on each call keeps the draw right when senders are added or
// their weights change.
const Sender& pick_sender(Random& random) {
  std::uint32_t total = 0;
  for (const Sender& s : senders) total += s.weight;
  std::uint32_t at = random.range(0, total - 1);
  for (const Sender& s : senders) {
    if (at < s.weight) return s;
    at -= s.weight;
  }
  return senders[0];
}

// The comma-separated form of an Echoes line in the configuration; an empty list gives an empty
// string.
std::string area_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

void write_real_traffic_packets(const std::string& directory, const InboundPlan& plan,
                                std::time_t now, InboundSummary& summary) {
  // One World for the whole run, so that areas, authors and MSGID numbers carry on from packet to
  // packet.
  World w(plan.seed, now);
  // Counts the real size of the packets written so far, so the caller has to pass a summary that
  // starts at zero bytes.
  while (summary.bytes < plan.total_bytes) {
    const Sender& sender = pick_sender(w.random);
    test::PacketBuilder packet;
    test::PacketHeader& h = packet.header;
    h.orig_zone = sender.address.zone;
    h.orig_net = sender.address.net;
    h.orig_node = sender.address.node;
    h.dest_zone = 2;
    h.dest_net = own_net;
    h.dest_node = own_node;
    h.prodCode = sender.product;
    h.password = sender.password;
    h.two_plus = sender.product != 0x4B;  // all but the old Squish write type 2+ headers
    std::tm local{};
    // Within the hour before `now`, so packets differ in their header times but none lies in the
    // future.
    std::time_t written = now - w.random.range(0, 3600);
    localtime_r(&written, &local);
    h.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    // Stored as localtime_r gives it, with January as 0, which is how packet headers count months;
    // only the year needs its offset of 1900.
    h.month = static_cast<std::uint16_t>(local.tm_mon);
    h.day = static_cast<std::uint16_t>(local.tm_mday);
    h.hour = static_cast<std::uint16_t>(local.tm_hour);
    h.minute = static_cast<std::uint16_t>(local.tm_min);
    h.second = static_cast<std::uint16_t>(local.tm_sec);

    // Packet sizes spread evenly over the octaves from 16 KB to 1 MB for a
    // hub, 4 KB to 64 KB for a downlink.
    std::uint64_t low = sender.hub ? 16384 : 4096;
    // Choosing the power of two first makes small packets as common as large ones. For a hub,
    // octave 2 gives 65536 plus 0 to 65535 bytes; octave 5 starts at 512 KB and stays below 1 MB.
    std::uint32_t octave = w.random.range(0, sender.hub ? 5 : 3);
    std::uint64_t target = (low << octave) + w.random.next() % (low << octave);
    // Cuts the last packet to what is still missing from the plan, so the total passes it by no
    // more than about one message. If 60 bytes or fewer are missing, that packet carries no
    // message.
    target = std::min<std::uint64_t>(target, plan.total_bytes - summary.bytes);
    // The 58 bytes of the packet header and the two zero bytes at the end, the frame that a packet
    // has without any message.
    std::uint64_t size = 60;
    while (size < target) {
      test::PackedMessage m;
      // Net mail is 2.5 % of the messages and never gets a fault; the 2 % of bad messages are
      // drawn from the echomail that remains.
      if (w.random.chance(25)) {
        m = net_mail(w);
        ++summary.net_mail;
      } else {
        int fault = Fault::none;
        if (w.random.chance(20)) {
          fault = pick_fault(w.random);
          ++summary.bad;
        }
        m = echomail(w, sender, fault);
      }
      packet.add(m);
      // 14 bytes of message header, the five strings and a zero byte after each: fields of 19, 3,
      // 10, 4 and 500 characters make 555. This only decides when to stop; the summary takes the
      // size of the finished packet.
      size += 14 + m.dateTime.size() + m.toUserName.size() + m.fromUserName.size() +
              m.subject.size() + m.text.size() + 5;
      ++summary.messages;
    }
    std::string bytes = packet.bytes();
    char name[32];
    // The names rise in steps of 7 from 4e000000.pkt to 4e000007.pkt and so on. They depend only
    // on the packet's index, so the same plan gives the same names, and sorting by name gives the
    // order of writing.
    std::snprintf(name, sizeof name, "%08x.pkt", 0x4E000000u + summary.packets * 7u);
    write_file(directory + "/" + name, bytes);
    summary.bytes += bytes.size();
    ++summary.packets;
  }
}

// A node's configuration for this traffic: plain text by default, the
// Cyrillic and Latin-1 areas with the alphabets of their code pages, old
// dupes and broken header fields deleted, a few areas stricter than the
// rest.
std::string real_traffic_configuration() {
  // The Russian areas are split into three lists that do not overlap, so each area is named in one
  // section only; a strict area therefore has to repeat the Cyrillic alphabet settings in its own
  // section.
  std::vector<std::string> russian, russian_strict, russian_chatty, german, english_strict,
      english_chatty;
  for (const char* name : russian_areas) {
    std::string n = name;
    if (listed(n, strict_russian_areas, std::size(strict_russian_areas))) {
      russian_strict.push_back(n);
    } else if (listed(n, chatty_russian_areas, std::size(chatty_russian_areas))) {
      russian_chatty.push_back(n);
    } else {
      russian.push_back(n);
    }
  }
  // All Latin-1 areas share one section, including the Dutch, French and Nordic ones.
  for (const char* name : german_areas) german.emplace_back(name);
  for (const char* name : strict_english_areas) english_strict.emplace_back(name);
  for (const char* name : chatty_english_areas) english_chatty.emplace_back(name);

  test::ConfigWriter config;
  node_settings(config);
  // These settings are the other half of the fault table: From.Length meets long_from, Date.Old
  // old_date, Path.Node_4D_OK path_4d, and the length limits the over-long ORIGIN and SEEN-BY
  // lines. The Cyrillic set covers exactly the 8-bit bytes that to_cp866 can produce, 0x80 to 0xAF
  // and 0xE0 to 0xF1. Change a limit here and the matching fault in echomail may no longer be
  // caught, or ordinary messages may start to fail.
  config.set("From.Length", "y IDS")
      .set("To.Length", "y IDS")
      .set("Subject.Length", "y IDS")
      .set("Subject.Alphabet", "Plain IS")
      .set("Subject.Empty", "y IS")
      .set("Date.Bad", "y IDS")
      .set("Date.Old", "60 IDS")
      .set("Date.New", "y IS")
      .set("Body.Alphabet", "Plain IS")
      .set("Origin.Max_Len", "79 IS")
      .set("Origin.Max_Nr", "1 IDS")
      .set("Seen_By.Max_Len", "80 IS")
      .set("Path.Max_Len", "80 IS")
      .set("Path.Node_4D_OK", "n")
      .add_set("Cyrillic", "0x80 to 0xAF, 0xE0 to 0xF1")
      .add_set("Latin1", "0xA0 to 0xFF")
      .add_area("Echoes = " + area_list(russian) +
                "\n  Body.Alphabet = Cyrillic IS\n  Subject.Alphabet = Cyrillic IS"
                "\n  Origin.Alphabet = Cyrillic IS")
      .add_area("Echoes = " + area_list(russian_strict) +
                "\n  Body.Alphabet = Cyrillic IS\n  Subject.Alphabet = Cyrillic IS"
                "\n  Origin.Alphabet = Cyrillic IS\n  Date.Old = 30 IDS"
                "\n  Seen_By.Node = y IDS\n  Path.Node = y IDS")
      .add_area("Echoes = " + area_list(german) +
                "\n  Body.Alphabet = Latin1 IS\n  Subject.Alphabet = Latin1 IS"
                "\n  Origin.Alphabet = Latin1 IS")
      .add_area("Echoes = " + area_list(english_strict) +
                "\n  Message.Length = 32000 IS\n  Subject.Alphabet = Plain IDS"
                "\n  Origin.Node = y IDS")
      .add_area("Echoes = " + area_list(english_chatty) +
                "\n  Seen_By.Exist = y IDS\n  End.Sequence = n")
      .add_area("Echoes = " + area_list(russian_chatty) +
                "\n  Body.Alphabet = Cyrillic IS\n  Subject.Alphabet = Cyrillic IS"
                "\n  Origin.Alphabet = Cyrillic IS\n  Seen_By.Exist = y IDS"
                "\n  End.Sequence = n");
  return config.text();
}

}  // namespace qeb::bench
