// SPDX-License-Identifier: MIT
// tavo tlv: builds a message with the library's setters and serialiser, and
// shows what the library's parser makes of a buffer.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "tavo.h"
#include "tavo/cli.h"

namespace tavo::cli {
namespace {

// Builds a TLV message from command-line words, or prints the records of an existing one, and
// leaves the wire format to the library. Encode turns every word into an Assignment before it
// creates the library's list; a kind's store function runs once without a list to check the text
// and again with one to store it. Decode reads a bounded input, gives it to the parser and prints
// the chain that comes back. Both reverse their records, because the library's chain runs against
// the order of the buffer.
constexpr const char kUsage[] =
    "Usage: tavo tlv encode --tag N [-o FILE|-] NAME=KIND:VALUE...\n"
    "       tavo tlv decode [FILE|-]\n"
    "\n"
    "encode  serialises the values under tag N (0 to 43) in the order given, to\n"
    "        FILE, or to standard output unless that is a terminal ('-o -' writes\n"
    "        there all the same). NAME (1 to 128 bytes, each once) ends at the first\n"
    "        '=' and KIND at the next ':'; the rest is the VALUE. KIND is one of\n"
    "          int, uint32, short, long  an integer (decimal, or hex after 0x)\n"
    "          char                      an integer from -128 to 127, or one character\n"
    "          float, double             a floating-point number\n"
    "          str                       text, stored with its terminating NUL\n"
    "          hex                       bytes as pairs of hex digits\n"
    "        For str and hex, a VALUE of @FILE takes the text or the hex digits (blanks\n"
    "        and line ends between pairs allowed) from FILE, for values longer than a\n"
    "        command line allows; @@ stands for a text starting with @.\n"
    "        Integers and floating-point values are stored in the host's byte order.\n"
    "decode  prints the tag, the body length and each record in buffer order: its\n"
    "        name, length, the value in hex and as each kind of the same width.\n"
    "        A malformed buffer exits with 1, the parser's messages and its code.\n";

// Also bounds what is read: decode stops one byte past it, and a value from a file one character
// past what it allows.
constexpr uint32_t kMaxMessage = TAVO_TLV_MAX_VALUE_LEN;

// FreeList wants the address of the list pointer; the by-value parameter gives it a local one to
// work on.
struct ListFree {
    void operator()(TlvNode *list) const { FreeList(&list); }
};
using List = std::unique_ptr<TlvNode, ListFree>;

// The serialiser's buffer is released with free(), where unique_ptr's default deleter would use
// delete.
struct BufferFree {
    void operator()(unsigned char *buffer) const { free(buffer); }
};

// ------------------------------------------------------------ encoding

// Parses text as a value of one kind and, with a list, stores it under name
// through the library. nullopt: text is no value of this kind; otherwise
// the library's code (0 when only checking).
using Store = std::optional<int> (*)(std::string_view text, const char *name, TlvNode *list);

// One row of the table below: the word typed before the ':' and the function that both checks and
// stores such a value.
struct Kind {
    std::string_view name;
    Store store;
};

// Gives uint32 a setter of the same shape as the library's typed ones, so that StoreInteger can
// take it as a template argument.
int SetUint32(uint32_t value, const char *name, TlvNode *list) {
    return SetData2Tlv(&value, sizeof value, name, list);
}

// The setter is a template argument, not a parameter, so each instance is a plain function that
// fits Store.
template <typename T, int (*Set)(T, const char *, TlvNode *)>
std::optional<int> StoreInteger(std::string_view text, const char *name, TlvNode *list) {
    std::optional<T> value = ParseInteger<T>(text);
    if (!value) {
        return std::nullopt;
    }
    return list != nullptr ? Set(*value, name, list) : 0;
}

template <typename T, int (*Set)(T, const char *, TlvNode *)>
std::optional<int> StoreFloating(std::string_view text, const char *name, TlvNode *list) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "1.5x" stops at the x and is refused, as is a value out of
    // range such as 1e999 for a double. from_chars ignores the locale and takes neither leading
    // blanks nor a plus sign.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return list != nullptr ? Set(value, name, list) : 0;
}

// char is signed on some targets and unsigned on others; the tool takes the
// signed range everywhere so that a command means the same bytes on both.
std::optional<int> StoreChar(std::string_view text, const char *name, TlvNode *list) {
    std::optional<signed char> value;
    // A single digit is a number, any other single byte stands for itself: "7" stores 7, "A"
    // stores 65 and a lone "-" stores 45. Longer text must be an integer.
    if (text.size() == 1 && !(text[0] >= '0' && text[0] <= '9')) {
        value = static_cast<signed char>(text[0]);
    } else {
        value = ParseInteger<signed char>(text);
    }
    if (!value) {
        return std::nullopt;
    }
    return list != nullptr ? SetChar2Tlv(static_cast<char>(*value), name, list) : 0;
}

std::optional<int> StoreText(std::string_view text, const char *name, TlvNode *list) {
    // A string_view need not end in a NUL, but the stored value must; the copy provides one and
    // size() + 1 includes it. "abc" is stored as four bytes, an empty text as one.
    std::string copy(text);
    return list != nullptr
               ? SetData2Tlv(copy.c_str(), static_cast<uint32_t>(copy.size() + 1), name, list)
               : 0;
}

// Gives 0 to 15, or -1 for anything else, which StoreHex tests before it combines two digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<int> StoreHex(std::string_view text, const char *name, TlvNode *list) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 2);
    // The even length checked above keeps text[i + 1] in range. "4F" becomes 4 * 16 + 15 = 79.
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexDigit(text[i]);
        int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    // An empty value is the library's to refuse.
    return list != nullptr
               ? SetData2Tlv(bytes.data(), static_cast<uint32_t>(bytes.size()), name, list)
               : 0;
}

// Each T must be exactly the setter's first parameter type, since a template argument is not
// converted. ParseAssignment compares the names "str" and "hex" as well, so renaming either here
// means changing it there, and the list of kinds in its error text too.
constexpr Kind kKinds[] = {
    {"int", StoreInteger<int, SetInt2Tlv>},
    {"uint32", StoreInteger<uint32_t, SetUint32>},
    {"short", StoreInteger<short, SetShort2Tlv>},
    {"char", StoreChar},
    {"long", StoreInteger<int64_t, SetLong2Tlv>},
    {"float", StoreFloating<float, SetFloat2Tlv>},
    {"double", StoreFloating<double, SetDouble2Tlv>},
    {"str", StoreText},
    {"hex", StoreHex},
};

// Owns copies of the name and text, so it outlives the word it came from; kind points into kKinds,
// which lasts as long as the program.
struct Assignment {
    std::string name;
    const Kind *kind;
    std::string text;
};

// The VALUE of a str or hex assignment from the file after "@", read up to
// one byte more than a message may hold, so that the library refuses what
// is too long and /dev/zero is no endless read. Hex digits may be broken
// into lines and groups, as hex dumps print them.
std::optional<std::string> ValueFromFile(const std::string &path, bool hex, std::string *problem) {
    File file = OpenToRead(path, "rb");
    if (!file) {
        *problem = "cannot read '" + path + "': " + strerror(errno);
        return std::nullopt;
    }
    // A byte takes two hex digits, so hex gets twice the room. The extra one is what tells too
    // much from just enough: a text that reaches the limit is refused below, one of exactly the
    // maximum passes this test.
    const size_t limit = (hex ? 2 * size_t{kMaxMessage} : size_t{kMaxMessage}) + 1;
    std::string text;
    char chunk[65536];
    size_t got;
    while (text.size() < limit && (got = fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        // The limit is tested per character too, because one chunk may run far past it. Blanks
        // dropped from hex do not count.
        for (size_t i = 0; i < got && text.size() < limit; ++i) {
            if (!hex ||
                (chunk[i] != ' ' && chunk[i] != '\t' && chunk[i] != '\n' && chunk[i] != '\r')) {
                text += chunk[i];
            }
        }
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
    // and a partial value must not pass as whole.
    if (ferror(file.get())) {
        *problem = "reading '" + path + "' failed: " + strerror(errno);
        return std::nullopt;
    }
    if (text.size() >= limit) {
        *problem = "'" + path + "' holds more than a message can";
        return std::nullopt;
    }
    return text;
}

// Tells Encode how to report a refused word: kFile as an ordinary failure, since the command line
// itself was well formed, and the rest as a usage error.
enum class Problem { kNone, kUsage, kFile };

// NAME=KIND:VALUE; the name ends at the first '=', the kind at the next ':'.
std::optional<Assignment> ParseAssignment(std::string_view word, std::string *problem,
                                          Problem *kind) {
    *kind = Problem::kUsage;
    size_t equals = word.find('=');
    // Without a '=' the colon becomes npos as well, so the one test below covers both. Searching
    // from equals + 1 would otherwise wrap round to 0. The word "a=str:b:c=d" splits into a, str
    // and b:c=d.
    size_t colon = equals == std::string_view::npos ? equals : word.find(':', equals + 1);
    if (colon == std::string_view::npos) {
        *problem = '\'' + std::string(word) + "' is not NAME=KIND:VALUE";
        return std::nullopt;
    }
    std::string name(word.substr(0, equals));
    if (name.empty() || name.size() > size_t{TAVO_TLV_MAX_NAME_LEN}) {
        *problem = "the name '" + name + "' must hold 1 to " +
                   std::to_string(size_t{TAVO_TLV_MAX_NAME_LEN}) + " bytes";
        return std::nullopt;
    }
    std::string_view kindName = word.substr(equals + 1, colon - equals - 1);
    std::string_view value = word.substr(colon + 1);
    for (const Kind &candidate : kKinds) {
        if (candidate.name != kindName) {
            continue;
        }
        Assignment assignment{name, &candidate, std::string(value)};
        const bool hex = candidate.name == "hex";
        // Only str and hex read files; for char, a value of "@" is the character itself.
        if ((hex || candidate.name == "str") && value.starts_with('@')) {
            if (value.starts_with("@@")) {
                // One @ goes, the other stays: "@@home" stores "@home".
                assignment.text.erase(0, 1);
            } else {
                std::optional<std::string> text =
                    ValueFromFile(std::string(value.substr(1)), hex, problem);
                if (!text) {
                    *kind = Problem::kFile;
                    return std::nullopt;
                }
                assignment.text = std::move(*text);
            }
        }
        // A command-line word cannot hold a NUL, but a file can. The stored text ends at its NUL,
        // so one in the middle would cut it short for a reader that stops there.
        if (candidate.name == "str" && assignment.text.find('\0') != std::string::npos) {
            *problem = "the text for '" + name + "' holds a NUL byte";
            return std::nullopt;
        }
        // StoreHex finds nothing wrong with zero pairs, so the check below would let an empty
        // value through to the library.
        if (assignment.text.empty() && hex) {
            *problem = "the value of '" + name + "' is empty";
            return std::nullopt;
        }
        // A null list makes this a check only. Encode relies on it when it later stores the same
        // text without testing for nullopt.
        if (!candidate.store(assignment.text, assignment.name.c_str(), nullptr)) {
            // A value from a file can be huge; the message shows its first 64 bytes at most.
            std::string shown = assignment.text.size() > 64 ? assignment.text.substr(0, 64) + "..."
                                                            : assignment.text;
            *problem = '\'' + shown + "' is not a value of kind " + std::string(kindName);
            return std::nullopt;
        }
        return assignment;
    }
    *problem = "unknown kind '" + std::string(kindName) +
               "' (int, uint32, short, char, long, float, double, str, hex)";
    return std::nullopt;
}

// The flush pushes buffered bytes out, so that a full disk shows up here, while errno still tells
// why.
bool WriteAll(FILE *file, const unsigned char *bytes, size_t size) {
    return fwrite(bytes, 1, size, file) == size && fflush(file) == 0;
}

// Everything that can be refused is refused before the output is opened: the options, then every
// word, then the library's storing and serialising. A failed run up to that point leaves an
// existing output file as it was.
int Encode(Args &args) {
    std::optional<std::string_view> tagText, output;
    if (std::optional<int> status =
            OptionsOrExit(args, kUsage, {{"tag", 0, &tagText}, {"output", 'o', &output}})) {
        return *status;
    }
    if (!tagText) {
        return UsageError(args, "--tag is required");
    }
    std::optional<uint32_t> tag = ParseInteger<uint32_t>(*tagText);
    if (!tag || *tag > TAVO_TLV_MAX_TAG) {
        return UsageError(args, "--tag must be 0 to " + std::to_string(TAVO_TLV_MAX_TAG));
    }
    if (args.empty()) {
        return UsageError(args, "give at least one NAME=KIND:VALUE");
    }
    // Binary on a terminal is noise at best, and escape sequences at worst.
    const bool toStdout = !output || *output == "-";
    // Tests that -o is absent, not toStdout, which is also true for "-o -"; that spelling is the
    // way to insist.
    if (!output && isatty(STDOUT_FILENO)) {
        return UsageError(args,
                          "refusing to write a binary message to a terminal; give -o FILE, or "
                          "-o - to write it there all the same");
    }
    std::vector<Assignment> assignments;
    while (!args.empty()) {
        std::string problem;
        Problem kind;
        std::optional<Assignment> assignment = ParseAssignment(args.take(), &problem, &kind);
        if (!assignment) {
            return kind == Problem::kFile ? Failure(args, problem) : UsageError(args, problem);
        }
        // Compared before the new one is added, so it cannot match itself.
        for (const Assignment &earlier : assignments) {
            if (earlier.name == assignment->name) {
                return UsageError(args, "the name '" + assignment->name + "' is given twice");
            }
        }
        assignments.push_back(std::move(*assignment));
    }

    SendLibraryMessagesToStderr();
    List list(InitTlvBaseList());
    if (!list) {
        return LibraryFailure(args, "InitTlvBaseList", TAVO_ERR_NOMEM);
    }
    // The serialiser writes the newest record first; adding them last to
    // first puts them on the wire in the order of the command line.
    for (auto it = assignments.rbegin(); it != assignments.rend(); ++it) {
        // The outer * unwraps the optional, which holds a code because ParseAssignment has already
        // had this text accepted by the same function.
        int code = *it->kind->store(it->text, it->name.c_str(), list.get());
        if (code != TAVO_OK) {
            return LibraryFailure(args, "storing '" + it->name + "'", code);
        }
    }
    unsigned char *raw = nullptr;
    uint32_t size = 0;
    int code = TlvSerialization(&raw, *tag, &size, list.get());
    // Takes ownership before the code is looked at, so that the failure return frees whatever the
    // call left in raw; raw starts as null in case it left nothing.
    std::unique_ptr<unsigned char, BufferFree> buffer(raw);
    if (code != TAVO_OK) {
        return LibraryFailure(args, "TlvSerialization", code);
    }
    if (toStdout) {
        // A failed write is found and reported with the rest of the output.
        (void)fwrite(buffer.get(), 1, size, stdout);
        return kExitOk;
    }
    std::string path(*output);
    File file(fopen(path.c_str(), "wb"));
    // fclose can be the first to report a failed write, so its result counts. release() hands the
    // stream over, or File would close it a second time; if an earlier test fails, File still
    // closes it.
    if (!file || !WriteAll(file.get(), buffer.get(), size) || fclose(file.release()) != 0) {
        return Failure(args, "writing '" + path + "' failed: " + strerror(errno));
    }
    return kExitOk;
}

// ------------------------------------------------------------ decoding

std::string_view AsText(const unsigned char *bytes, size_t size) {
    return std::string_view(reinterpret_cast<const char *>(bytes), size);
}

// Copies instead of casting the pointer, because a value inside a record need not be aligned for
// T.
template <typename T>
T Load(const unsigned char *bytes) {
    T value;
    memcpy(&value, bytes, sizeof value);
    return value;
}

// to_chars gives the fewest digits that read back as the same value, so a float of 0.1 prints as
// 0.1 and can be given to encode again.
template <typename T>
std::string Shortest(T value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

void PrintRecord(size_t index, const TlvNode &node) {
    printf("record %zu:\n", index);
    const unsigned char *name = reinterpret_cast<const unsigned char *>(node.name);
    size_t nameSize = node.nameLen;
    // nameLen counts the terminating NUL when there is one; it is left out of the quoted name, and
    // its absence is said. A length of 0 counts as unterminated and avoids reading name[-1].
    bool terminated = nameSize > 0 && name[nameSize - 1] == '\0';
    printf("  name: %s%s\n", Quoted(AsText(name, terminated ? nameSize - 1 : nameSize)).c_str(),
           terminated ? "" : " (no terminating NUL)");
    printf("  length: %u\n", node.valueLen);
    const unsigned char *value = node.value;
    printf("  hex: ");
    for (uint32_t i = 0; i < node.valueLen; ++i) {
        printf("%02x", value[i]);
    }
    printf("\n");
    // A record carries no kind, only a width, so every reading of that width is shown. On a
    // little-endian host the bytes 00 00 80 3f print as int and uint32 1065353216 and as float 1.
    switch (node.valueLen) {
        case 1: {
            signed char c = Load<signed char>(value);
            printf("  char: %d", c);
            // Printable ASCII only; bytes from 0x80 up are negative here and fail the first test.
            if (c >= 0x20 && c < 0x7F) {
                printf(" '%c'", c);
            }
            printf("\n");
            break;
        }
        case 2:
            printf("  short: %d\n", Load<int16_t>(value));
            break;
        case 4:
            printf("  int: %d\n", Load<int32_t>(value));
            printf("  uint32: %u\n", Load<uint32_t>(value));
            printf("  float: %s\n", Shortest(Load<float>(value)).c_str());
            break;
        case 8:
            printf("  long: %lld\n", static_cast<long long>(Load<int64_t>(value)));
            printf("  double: %s\n", Shortest(Load<double>(value)).c_str());
            break;
        default:
            break;
    }
    const void *firstNul = memchr(value, '\0', node.valueLen);
    // Shown as text only if the first NUL is the last byte: 61 62 00 prints as ab, while 61 00 62
    // 00 gets no str line. This applies to any width, so a four-byte value can show as int, float
    // and str at once.
    if (node.valueLen > 0 && firstNul == value + node.valueLen - 1) {
        printf("  str: %s\n", Quoted(AsText(value, node.valueLen - 1)).c_str());
    }
}

// Reads at most one byte more than a message may hold: enough for the
// parser to refuse an oversized input without the tool holding all of it.
bool ReadInput(FILE *file, std::vector<unsigned char> *bytes) {
    unsigned char chunk[65536];
    while (bytes->size() <= kMaxMessage) {
        // Never asks for more than is left up to the maximum plus one, so the loop ends by itself
        // on an endless input.
        size_t want = std::min(sizeof chunk, size_t{kMaxMessage} + 1 - bytes->size());
        size_t got = fread(chunk, 1, want, file);
        bytes->insert(bytes->end(), chunk, chunk + got);
        // A short read means the end or an error, and the return value tells which.
        if (got < want) {
            break;
        }
    }
    return !ferror(file);
}

int Decode(Args &args) {
    if (std::optional<int> status = OptionsOrExit(args, kUsage)) {
        return *status;
    }
    if (args.size() > 1) {
        return UsageError(args, "expects at most one FILE");
    }
    std::string name = args.empty() ? std::string("-") : std::string(args.take());
    // Owns only a file opened here. Standard input is used through the bare pointer and stays
    // open.
    File opened;
    FILE *input = stdin;
    if (name != "-") {
        opened = OpenToRead(name, "rb");
        if (!opened) {
            return Failure(args, "cannot read '" + name + "': " + strerror(errno));
        }
        input = opened.get();
    }
    std::vector<unsigned char> bytes;
    // Even an empty input must reach the parser as a real pointer, so that
    // it is refused for its length rather than as a null buffer.
    bytes.reserve(1);
    if (!ReadInput(input, &bytes)) {
        return Failure(args, "reading '" + name + "' failed: " + strerror(errno));
    }

    SendLibraryMessagesToStderr();
    TlvNode *raw = nullptr;
    int code = TlvDeserialization(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    // Owned before the code is checked, so a failed parse frees what it left behind as well.
    List list(raw);
    if (code != TAVO_OK) {
        return LibraryFailure(args, "TlvDeserialization", code);
    }
    // The parser puts each record in front of the ones before it; the
    // buffer order is the reverse of the chain.
    std::vector<const TlvNode *> records;
    // Starts behind the head of the chain, which is not printed as a record.
    for (const TlvNode *node = list->next; node != nullptr; node = node->next) {
        records.push_back(node);
    }
    printf("tag: %u\n", GetTagFromBuf(bytes.data(), static_cast<uint32_t>(bytes.size())));
    // Stays below the check of the parser's code: the subtraction is unsigned and would wrap for
    // fewer than 8 bytes.
    printf("body length: %zu\n", bytes.size() - 8);
    printf("records: %zu\n", records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // Reads the collected nodes from the back: of three, records[2] is printed first, as
        // record 1.
        PrintRecord(i + 1, *records[records.size() - 1 - i]);
    }
    return kExitOk;
}

}  // namespace

// Handles only the options in front of the action; Encode and Decode read their own from what
// remains in args.
int RunTlv(Args &args) {
    if (std::optional<int> status = LeadingOptionsOrExit(args, kUsage)) {
        return *status;
    }
    static constexpr Command kActions[] = {{"encode", Encode}, {"decode", Decode}};
    return RunChosen(args, kActions, "action");
}

}  // namespace tavo::cli
