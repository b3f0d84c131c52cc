// The keyword vocabulary: splitting, decoding of coded values, clamps, cuts,
// presets and unknown texts, as tables of option texts and resulting fields.
#include "rowdrain/keyword_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Takes the length from the caller instead of looking for a terminator, so a zero byte inside a
// value is compared like any other. The field=0xZZ case depends on this: it expects one zero byte,
// which a terminated read would turn into an empty string.
std::string bytes(const text *p, int n) {
  return std::string(reinterpret_cast<const char *>(p), n);
}
// Stops at the first zero byte, so it fits only fields that end in one. It cannot tell an empty
// value from one that starts with a zero byte, and where that matters the getters use the counted
// form.
std::string str(const text *p) { return std::string(reinterpret_cast<const char *>(p)); }
// Formats the field in its own type, so signedness shows up in the expected text: rows=-1 is
// wanted as 4294967295, while an unset progress is wanted as -1.
template <typename T>
std::string num(T v) {
  return std::to_string(v);
}

using Getter = std::string (*)(const CMDOPTIONS &);

// What a case looks at after parsing its texts.
const Getter kField = [](const CMDOPTIONS &o) { return bytes(o.field, o.flen); };
const Getter kRecord = [](const CMDOPTIONS &o) { return bytes(o.record, o.rlen); };
const Getter kColsep = [](const CMDOPTIONS &o) { return bytes(o.colsep, o.colseplen); };
// Reads as many bytes as the stored length says, so a case fails when the bytes are right but the
// length beside them was not updated.
const Getter kSnull = [](const CMDOPTIONS &o) { return bytes(o.snull, o.lnull); };
const Getter kExec = [](const CMDOPTIONS &o) { return bytes(o.exec, o.execlen); };
const Getter kUser = [](const CMDOPTIONS &o) { return str(o.username); };
// Looks past the end of the value on purpose. After user=abcdef and then user=ab, the eight bytes
// must be ab and six zeros, which proves that nothing of the longer value stays behind the shorter
// one.
const Getter kUserBytes8 = [](const CMDOPTIONS &o) { return bytes(o.username, 8); };
const Getter kKeyfile = [](const CMDOPTIONS &o) { return str(o.keyfile); };
// Compares only the length, so a failure does not print tens of thousands of characters. The case
// gives 40000 characters and wants 32767.
const Getter kQueryLen = [](const CMDOPTIONS &o) {
  return num(std::strlen((const char *)o.query));
};
// The escape character is a single byte without a length, so this always yields a string of one
// character. An empty escape= is therefore expected as one zero byte, not as an empty string.
const Getter kEscape = [](const CMDOPTIONS &o) { return std::string(1, o.escape); };
const Getter kQuote = [](const CMDOPTIONS &o) { return str(o.quote); };
const Getter kCrack = [](const CMDOPTIONS &o) { return str(o.crackkey); };
const Getter kRows = [](const CMDOPTIONS &o) { return num(o.rows); };
const Getter kArray = [](const CMDOPTIONS &o) { return num(o.DEFAULT_ARRAY_SIZE); };
const Getter kLong = [](const CMDOPTIONS &o) { return num(o.DEFAULT_LONG_SIZE); };
// The option counts megabytes but the field holds bytes: buffer=4 is raised to 8 and stored as 8 *
// 1048576 = 8388608, and buffer=500 is lowered to 100 and stored as 104857600.
const Getter kBuffer = [](const CMDOPTIONS &o) { return num(o.buffer); };
const Getter kDegree = [](const CMDOPTIONS &o) { return num(o.degree); };
const Getter kRetry = [](const CMDOPTIONS &o) { return num(o.pretry); };
const Getter kSleep = [](const CMDOPTIONS &o) { return num(o.sleep); };
const Getter kPiece = [](const CMDOPTIONS &o) { return num(o.piece); };
const Getter kHash = [](const CMDOPTIONS &o) { return num(o.hsize); };
const Getter kLobdir = [](const CMDOPTIONS &o) { return num(o.lobdirs); };
const Getter kTrace = [](const CMDOPTIONS &o) { return num(o.trace); };
const Getter kThreads = [](const CMDOPTIONS &o) { return num(o.zthreads); };
const Getter kLevel = [](const CMDOPTIONS &o) { return num(o.zlevel); };
// Two negative values are kept apart here: -1 when no progress keyword was given, and -2 when one
// was given with a word that is not understood. Merging them would lose the difference between a
// default and a mistake.
const Getter kProgress = [](const CMDOPTIONS &o) { return num(o.liveprog); };
// A word that is not understood gives -1 even after a good one: binary=hex followed by
// binary=nonsense must not keep the 1 of the first.
const Getter kBinary = [](const CMDOPTIONS &o) { return num(o.binmode); };
const Getter kSnapshot = [](const CMDOPTIONS &o) { return num(o.snapshot); };
const Getter kLockwait = [](const CMDOPTIONS &o) { return num(o.lockwait); };
const Getter kMaxlag = [](const CMDOPTIONS &o) { return num(o.maxlag); };
const Getter kNative = [](const CMDOPTIONS &o) { return num(o.nativefetch); };
const Getter kHeader = [](const CMDOPTIONS &o) { return num(o.header); };
const Getter kHelp = [](const CMDOPTIONS &o) { return num(o.help); };
const Getter kData = [](const CMDOPTIONS &o) { return num(o.data); };
const Getter kFormat = [](const CMDOPTIONS &o) { return num(o.format); };
const Getter kLob = [](const CMDOPTIONS &o) { return num(o.lobstorage); };
const Getter kClient = [](const CMDOPTIONS &o) { return num(o.clientnum); };
// The modes run from 0 for off through 1 preferred, 2 required and 3 verifyca to 4 verifyid.
// Without a tls keyword the value is 1, and -1 marks a word that is not known.
const Getter kTls = [](const CMDOPTIONS &o) { return num(o.conn.tlsmode); };
// Joins all five paths with bars, so that a value landing in the wrong field is seen as well as a
// missing one. When only tlsca is given, the four others must be empty, hence the four bars at the
// end of that expectation.
const Getter kTlsFiles = [](const CMDOPTIONS &o) {
  return str(o.conn.tlsca) + "|" + str(o.conn.tlscadir) + "|" + str(o.conn.tlscert) + "|" +
         str(o.conn.tlskey) + "|" + str(o.conn.tlscrl);
};
const Getter kTimes = [](const CMDOPTIONS &o) {
  return num(o.conn.contime) + "|" + num(o.conn.rdtime) + "|" + num(o.conn.wrtime);
};
const Getter kCompress = [](const CMDOPTIONS &o) { return num(o.conn.compress); };
const Getter kOptfile = [](const CMDOPTIONS &o) { return str(o.conn.optfile); };
// The value is a sum of bits: 1 for tls, 2 for contime, 4 for rdtime and 8 for wrtime. So rdtime
// and wrtime together give 12 and all four give 15, while compress and tlsca add nothing. The bit
// is set even if the value equals the default or is not understood.
const Getter kGiven = [](const CMDOPTIONS &o) { return num(o.conn.given); };
const Getter kSocket = [](const CMDOPTIONS &o) { return str(o.socket); };
// Shows both fields because one keyword drives the other: unique=id also turns update on, but an
// empty unique= does not turn it off again, so update=yes followed by unique= still ends with 1.
const Getter kUniqueUpdate = [](const CMDOPTIONS &o) {
  return str(o.unique) + "|" + num(o.update);
};
// Puts the count before the numbers, so a repeated number is caught in either place. Giving 1062
// twice and then 1213 must read as 2: 1062 1213.
const Getter kErrors = [](const CMDOPTIONS &o) {
  std::string s = num(o.oerrcount) + ":";
  for (int i = 0; i < o.oerrcount; ++i) s += " " + num(o.oerrorno[i]);
  return s;
};

// One row of the table. All its texts go into the same options object, so a later text can be
// checked against what an earlier one left. At least one text is needed, because the test takes
// its label from the last.
struct Case {
  std::vector<std::string> lines;  // parsed in order
  Getter get;
  std::string want;
  int last_result;  // result of parsing the last text
};

// Longer than each limit it is used against: 131 bytes for field, 128 for user, 60 for exec, 40
// for quote and 31 for crack. A limit raised above 200 would need a longer text to be tested at
// all.
const std::string kA200(200, 'a');
const std::string kK300(300, 'k');

// Rows with a text like fast=no or level=3 read a field which that text does not touch, and so pin
// its default. Result 1 means the keyword was recognised, even if its value was clamped or
// refused; 0 means no keyword matched. For long, a number below 1024 counts in units of 1024, so
// 1023 becomes 1023 * 1024 = 1047552, while 1024 is taken as bytes and stays 1024.
const Case kCases[] = {
    // Splitting and matching.
    {{"  Field  =0x09"}, kField, "\t", 1},
    {{"FIELD=\t |"}, kField, "|", 1},
    {{"colsep=="}, kColsep, "=", 1},
    {{"user=a=b"}, kUser, "a=b", 1},
    {{"user=abc  "}, kUser, "abc  ", 1},  // trailing blanks belong to the value
    {{"user=abcdef", "user=ab"}, kUserBytes8, std::string("ab\0\0\0\0\0\0", 8), 1},
    {{"fileX=a"}, kField, ",", 0},
    {{"fil=a"}, kField, ",", 0},
    {{"splitkeys=a"}, kField, ",", 0},
    {{"=field"}, kField, ",", 0},
    {{""}, kField, ",", 0},
    // Coded values.
    {{"record=0x0d0x0a"}, kRecord, "\r\n", 1},
    {{"field=00"}, kField, "0", 1},
    {{"field=0,"}, kField, ",", 1},
    {{"field=0xZZ"}, kField, std::string(1, '\0'), 1},
    {{"field=ab0x4"}, kField, "ab4", 1},
    {{"field=0"}, kField, std::string(1, '\0'), 1},
    {{"field=0X2C0x3b"}, kField, ",;", 1},
    {{"field="}, kField, "", 1},
    {{"field=" + kA200}, kField, std::string(131, 'a'), 1},
    {{"null=0x5cN"}, kSnull, "\\N", 1},
    {{"exec=" + kA200}, kExec, std::string(60, 'a'), 1},
    {{"quote=" + kA200}, kQuote, std::string(40, 'a'), 1},
    {{"crack=" + kA200}, kCrack, std::string(31, 'a'), 1},
    {{"escape=0x5c"}, kEscape, "\\", 1},
    {{"escape=0"}, kEscape, " ", 1},
    {{"escape="}, kEscape, std::string(1, '\0'), 1},
    {{"escape=ab"}, kEscape, "a", 1},
    // Plain values are cut at their limits.
    {{"user=" + kA200}, kUser, std::string(128, 'a'), 1},
    {{"keyfile=" + kK300}, kKeyfile, std::string(255, 'k'), 1},
    {{"query=" + std::string(40000, 's')}, kQueryLen, "32767", 1},
    // Numbers.
    {{"rows=10"}, kRows, "1000", 1},
    {{"rows=-1"}, kRows, "4294967295", 1},
    {{"rows=  12345abc"}, kRows, "12345", 1},
    {{"rows=x"}, kRows, "1000", 1},
    {{"array=3"}, kArray, "5", 1},
    {{"array=5000"}, kArray, "2000", 1},
    {{"array=1500"}, kArray, "1500", 1},
    {{"long=1023"}, kLong, "1047552", 1},
    {{"long=1024"}, kLong, "1024", 1},
    {{"long=0"}, kLong, "0", 1},
    {{"long=-5"}, kLong, "1073741824", 1},
    {{"long=2097153"}, kLong, "2097153", 1},
    {{"long=1073741825"}, kLong, "1073741824", 1},
    {{"buffer=4"}, kBuffer, "8388608", 1},
    {{"buffer=500"}, kBuffer, "104857600", 1},
    {{"degree=0"}, kDegree, "1", 1},
    {{"degree=200"}, kDegree, "128", 1},
    {{"degree=+7"}, kDegree, "7", 1},
    {{"retry=-1"}, kRetry, "128", 1},
    {{"retry=65537"}, kRetry, "1", 1},  // low 16 bits
    {{"sleep=200"}, kSleep, "180", 1},
    {{"size=-1"}, kPiece, "268435455", 1},
    {{"size=99999999999"}, kPiece, "2147483647", 1},  // saturates, never wraps
    {{"hash=-5"}, kHash, "0", 1},
    {{"hash=600"}, kHash, "512", 1},
    {{"lobdir=1"}, kLobdir, "8", 1},
    {{"lobdir=5000"}, kLobdir, "1024", 1},
    {{"trace=-99999999999"}, kTrace, "-2147483648", 1},
    {{"threads=100"}, kThreads, "64", 1},
    {{"threads=-3"}, kThreads, "0", 1},
    {{"threads=4"}, kThreads, "4", 1},
    {{"level=19"}, kLevel, "19", 1},
    {{"level=99"}, kLevel, "22", 1},
    {{"level=-1"}, kLevel, "0", 1},
    {{"threads=4"}, kLevel, "0", 1},
    {{"progress=yes"}, kProgress, "1", 1},
    {{"progress=ON"}, kProgress, "1", 1},
    {{"progress=no"}, kProgress, "0", 1},
    {{"progress=off"}, kProgress, "0", 1},
    {{"progress=auto"}, kProgress, "-2", 1},
    {{"progress=yess"}, kProgress, "-2", 1},
    {{"level=3"}, kProgress, "-1", 1},
    {{"binary=hex"}, kBinary, "1", 1},
    {{"binary=Base64"}, kBinary, "2", 1},
    {{"binary=raw"}, kBinary, "0", 1},
    {{"binary=hex", "binary=nonsense"}, kBinary, "-1", 1},
    {{"binary=hexx"}, kBinary, "-1", 1},
    {{"binary="}, kBinary, "-1", 1},
    {{"lockwait=0"}, kLockwait, "1", 1},
    {{"lockwait=99999"}, kLockwait, "3600", 1},
    {{"lockwait=12"}, kLockwait, "12", 1},
    {{"split=t"}, kMaxlag, "60", 1},
    {{"maxlag=0"}, kMaxlag, "0", 1},
    {{"maxlag=999999"}, kMaxlag, "86400", 1},
    {{"maxlag=5"}, kMaxlag, "5", 1},
    {{"snapshot=NO"}, kSnapshot, "0", 1},
    {{"snapshot=Table"}, kSnapshot, "1", 1},
    {{"snapshot=server"}, kSnapshot, "2", 1},
    {{"snapshot=no", "snapshot=nope"}, kSnapshot, "-1", 1},  // never a guess
    {{"snapshot="}, kSnapshot, "-1", 1},
    // Yes/no and prefix tests.
    {{"head=on"}, kHeader, "1", 1},
    {{"head=yessir"}, kHeader, "1", 1},
    {{"head=ONE"}, kHeader, "1", 1},
    {{"head=yes", "head=Y"}, kHeader, "0", 1},
    {{"head=1"}, kHeader, "0", 1},
    {{"help=ON"}, kHelp, "0", 1},
    {{"help=Yes"}, kHelp, "1", 1},
    {{"data=nothing"}, kData, "0", 1},
    {{"data="}, kData, "1", 1},
    {{"data=none"}, kData, "0", 1},
    {{"data=off"}, kData, "0", 1},
    {{"data=0"}, kData, "1", 1},
    {{"format=mysql"}, kFormat, "1", 1},
    {{"format=sql"}, kFormat, "2", 1},
    {{"format=csv"}, kFormat, "0", 1},
    {{"lob=files"}, kLob, "1", 1},
    {{"client=yes"}, kClient, "1", 1},
    {{"native=no"}, kNative, "0", 1},
    {{"native=no", "native=ON"}, kNative, "1", 1},
    {{"native=1"}, kNative, "0", 1},
    {{"unique=id"}, kUniqueUpdate, "id|1", 1},
    {{"unique=id", "update=no", "unique="}, kUniqueUpdate, "|0", 1},
    {{"update=yes", "unique="}, kUniqueUpdate, "|1", 1},
    {{"error=1062", "error=1062", "error=1213"}, kErrors, "2: 1062 1213", 1},
    // Connection settings: TLS modes in this program's words and the
    // standard client's, any other value marked for refusal.
    {{"fast=no"}, kTls, "1", 1},
    {{"tls=off"}, kTls, "0", 1},
    {{"tls=DISABLED"}, kTls, "0", 1},
    {{"tls=Preferred"}, kTls, "1", 1},
    {{"tls=required"}, kTls, "2", 1},
    {{"tls=verifyca"}, kTls, "3", 1},
    {{"tls=VERIFY_CA"}, kTls, "3", 1},
    {{"tls=verifyid"}, kTls, "4", 1},
    {{"tls=verify_identity"}, kTls, "4", 1},
    {{"tls=require"}, kTls, "-1", 1},
    {{"tls="}, kTls, "-1", 1},
    {{"tls=yes"}, kTls, "-1", 1},
    {{"tls=bogus", "tls=off"}, kTls, "0", 1},
    {{"tlsca=/a/ca.pem", "tlscadir=/a", "tlscert=c.pem", "tlskey=k.pem", "tlscrl=r.pem"},
     kTlsFiles,
     "/a/ca.pem|/a|c.pem|k.pem|r.pem",
     1},
    {{"tlsca=" + kK300}, kTlsFiles, std::string(255, 'k') + "||||", 1},
    {{"fast=no"}, kTimes, "30|0|0", 1},
    {{"contime=5", "rdtime=60", "wrtime=7"}, kTimes, "5|60|7", 1},
    {{"contime=0", "rdtime=-1", "wrtime=999999"}, kTimes, "1|0|86400", 1},
    {{"contime=99999"}, kTimes, "3600|0|0", 1},
    {{"compress=yes"}, kCompress, "1", 1},
    {{"compress=yes", "compress=no"}, kCompress, "0", 1},
    {{"optfile=/etc/x.cnf"}, kOptfile, "/etc/x.cnf", 1},
    // Which settings a keyword named, so that no option file changes them.
    {{"fast=no"}, kGiven, "0", 1},
    {{"tls=preferred"}, kGiven, "1", 1},
    {{"tls=bogus"}, kGiven, "1", 1},
    {{"contime=30"}, kGiven, "2", 1},
    {{"rdtime=0", "wrtime=0"}, kGiven, "12", 1},
    {{"tls=off", "contime=5", "rdtime=1", "wrtime=2"}, kGiven, "15", 1},
    {{"compress=yes", "tlsca=/a/ca.pem"}, kGiven, "0", 1},
    {{"sock=/run/m.sock"}, kSocket, "/run/m.sock", 1},
    // Presets and their order against plain keywords.
    {{"text=csv"}, kField, ",", 1},
    {{"text=CSV "}, kHeader, "0", 1},
    {{"text=CSV", "field=;"}, kField, ";", 1},
    {{"field=;", "text=CSV"}, kField, ",", 1},
    {{"fast=no"}, kArray, "1000", 1},
    {{"form=maybe"}, kField, ",", 1},
    // Texts without "=": an empty value, never a read behind the text.
    {{"help=yes", "help"}, kHelp, "0", 1},
    {{"user=x", "user"}, kUser, "", 1},
    {{"fast"}, kArray, "1000", 1},
    {{"data=no", "  data  "}, kData, "1", 1},
    {{"root@localhost:3306:db"}, kUser, "", 0},
};

// Each row starts from freshly reset options, so rows do not affect one another and may be
// reordered freely. The checks do not stop the loop, and one run reports every row that fails.
TEST(KeywordParser, TableOfOptionTexts) {
  for (const Case &c : kCases) {
    auto o = std::make_unique<CMDOPTIONS>();
    resetCommandOptions(o.get());
    int r = -1;
    for (const std::string &line : c.lines) {
      // An exactly sized copy, so a read behind the text shows up in the
      // sanitizer build.
      auto buf = std::make_unique<text[]>(line.size() + 1);
      // The extra byte copies the terminator too, which the parser needs to find the end, and it
      // is the last byte the buffer has.
      std::memcpy(buf.get(), line.c_str(), line.size() + 1);
      // Only the result of the last text survives the loop. Results of earlier texts in a row are
      // not checked here.
      r = parseCommandOption(o.get(), buf.get());
    }
    // Cut to 40 characters because one of the texts carries a query of 40000.
    std::string label = c.lines.back().substr(0, 40);
    EXPECT_EQ(c.get(*o), c.want) << label;
    EXPECT_EQ(r, c.last_result) << label;
  }
}

// Compares the complete structure byte by byte against one that was only reset, so a stray write
// to any field is found without naming the fields.
TEST(KeywordParser, UnknownTextsChangeNothing) {
  // The texts sit close to valid ones: fil is one letter short of a keyword, keyfiles is one
  // letter too long, one has no name before the equals sign and one holds only blanks. A match by
  // prefix in either direction would fail here.
  for (const char *line : {"foo=bar", "fil=x", "=x", "parfile=x", ":id=3", "   ", "keyfiles=x"}) {
    auto fresh = std::make_unique<CMDOPTIONS>();
    auto o = std::make_unique<CMDOPTIONS>();
    // Both objects are zeroed before the reset, so padding and any bytes the reset leaves alone
    // are equal. Without this the comparison of raw memory could fail for reasons unrelated to the
    // parser.
    std::memset(fresh.get(), 0, sizeof *fresh);
    std::memset(o.get(), 0, sizeof *o);
    resetCommandOptions(fresh.get());
    resetCommandOptions(o.get());
    EXPECT_EQ(parseCommandOption(o.get(), reinterpret_cast<const text *>(line)), 0) << line;
    EXPECT_EQ(std::memcmp(fresh.get(), o.get(), sizeof *o), 0) << line;
  }
}

TEST(KeywordParser, FullErrorListIgnoresFurtherNumbers) {
  auto o = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(o.get());
  // The numbers must all differ, since a repeated one is not stored a second time and the list
  // would never fill. Numbers past the capacity still return 1: the keyword is known, there is
  // just no room.
  for (int i = 1; i <= 40; ++i) {
    std::string line = "error=" + std::to_string(1000 + i);
    EXPECT_EQ(parseCommandOption(o.get(), reinterpret_cast<const text *>(line.c_str())), 1);
  }
  // Stops the test if the count is wrong, before the last entry is looked at.
  ASSERT_EQ(o->oerrcount, 32);
  EXPECT_EQ(o->oerrorno[0], 1001);
  // The first 32 numbers are the ones kept: entry 31 holds 1000 + 32 = 1032, and 1033 to 1040 are
  // dropped without pushing out older ones.
  EXPECT_EQ(o->oerrorno[31], 1032);
}

TEST(KeywordParser, NotesSayWhatWasNotTakenAsWritten) {
  // Option texts in order; the notes of all of them, whole. The fields
  // still get what the silent parser gives them (the table above).
  struct NoteCase {
    // The order carries meaning. array=100 before fast=yes brings a note that the preset replaces
    // it, so swapping the two texts would test something else.
    std::vector<std::string> lines;
    std::string notes;
  };
  const std::string p = "rowdrain: ";
  // An empty expectation means the texts must pass in silence. The numbers in a note are in the
  // unit of the keyword, not of the field: buffer=500 is reported as set to 100, although the
  // field then holds 104857600. Values on the edge of a range, such as degree=128 and rows=1000,
  // bring no note.
  const NoteCase cases[] = {
      {{"head=yes", "head=NO", "head=on", "head=off", "head="}, ""},
      {{"head=1"}, p + "head=1 is taken as no (the values are yes and no)\n"},
      {{"batch=yessir"}, p + "batch=yessir is taken as yes (the values are yes and no)\n"},
      {{"data=maybe"}, p + "data=maybe is taken as yes (the values are yes and no)\n"},
      {{"degree=4", "degree=128", "rows=1000", "long=1023", "long=1024", "size=0"}, ""},
      {{"degree=0"}, p + "degree=0 is out of range; set to 1\n"},
      {{"degree= 12x"}, p + "degree=12x is not a number; read as 12, set to 12\n"},
      {{"buffer=500"}, p + "buffer=500 is out of range; set to 100\n"},
      {{"array=3"}, p + "array=3 is out of range; set to 5\n"},
      {{"retry=-1"}, p + "retry=-1 is out of range; set to 128\n"},
      {{"sleep=200"}, p + "sleep=200 is out of range; set to 180\n"},
      {{"size=-1"}, p + "size=-1 is out of range; set to 268435455\n"},
      {{"rows=-1"}, p + "rows=-1 is out of range; set to 4294967295\n"},
      {{"threads=99"}, p + "threads=99 is out of range; set to 64\n"},
      {{"format=mysql", "format=SQL"}, ""},
      {{"format=csv"}, p + "format=csv is neither MYSQL nor SQL; taken as the delimited layout\n"},
      {{"fast=yes", "form=no", "fast="}, ""},
      {{"form=maybe"}, p + "form=maybe is not yes; nothing was done\n"},
      {{"text=csv", "text=MySQL"}, ""},
      {{"text=CSV "},
       p + "text=CSV  is not one of MYSQL, CSV, MYSQLINS, ORACLEINS, FORM, SEARCH; ignored (did "
           "you "
           "mean CSV?)\n"},
      {{"text=json"},
       p + "text=json is not one of MYSQL, CSV, MYSQLINS, ORACLEINS, FORM, SEARCH; ignored\n"},
      {{"array=100", "fast=yes"},
       p + "fast=yes replaces the earlier array=; give them after fast=yes to keep them\n"},
      {{"format=SQL", "field=;", "text=MYSQL"},
       p + "text=MYSQL replaces the earlier field=, format=; give them after text=MYSQL to keep "
           "them\n"},
      {{"text=CSV", "text=FORM"}, ""},  // a preset's own settings are no earlier keywords
      // A key whose first byte is zero scrambles nothing; no key is shown.
      {{"crack=0x00secret"},
       p + "crack= gives a key whose first byte is zero, which scrambles "
           "nothing\n"},
      {{"uncrack=0"},
       p + "uncrack= gives a key whose first byte is zero, which unscrambles "
           "nothing\n"},
      {{"crack=0abc", "crack=Secret"}, ""},
      {{"colsep=:", "form=yes"},
       p + "form=yes replaces the earlier colsep=; give them after form=yes to keep them\n"},
  };
  for (const NoteCase &c : cases) {
    // Options and notes live as long as one case. The notes of all its texts gather in one string,
    // and the options remember what was given before, which the notes on replaced keywords need.
    auto o = std::make_unique<CMDOPTIONS>();
    resetCommandOptions(o.get());
    auto notes = std::make_unique<OPTIONNOTES>();
    for (const std::string &line : c.lines) {
      // The result is 1 for every text, including those whose value was ignored, such as
      // text=json. A caller learns of a bad value from the notes, not from the result.
      EXPECT_EQ(
          parseNotedOption(o.get(), reinterpret_cast<const text *>(line.c_str()), notes.get()), 1)
          << line;
    }
    // Compares the whole text, so an additional or repeated note fails just as a missing one does.
    EXPECT_EQ(notes->lines, c.notes) << c.lines.back();
  }
}

TEST(KeywordParser, UnknownOptionNotesNameTheNearestKeyword) {
  struct UnknownCase {
    const char *line;
    std::string note;
  };
  // A suggestion appears only when some keyword is near: fiel is file with two letters swapped,
  // whereas foo and password resemble none and get the plain note. A word that looks like a log-on
  // string is described without being quoted.
  const UnknownCase cases[] = {
      {"fiel=x.txt", "unknown keyword fiel= ignored; did you mean file=?"},
      {"qeury=select 1", "unknown keyword qeury= ignored; did you mean query=?"},
      {"splitkeys=id", "unknown keyword splitkeys= ignored; did you mean splitkey=?"},
      {"DEGRE=4", "unknown keyword DEGRE= ignored; did you mean degree=?"},
      {"foo=bar", "unknown keyword foo= ignored"},
      {"password=secret", "unknown keyword password= ignored"},
      {"stray", "the word stray is no keyword=value option; ignored"},
      {"scott/tiger@db",
       "a word without \"=\" that looks like a log-on string is ignored; a log-on string "
       "stands first or after user="},
  };
  for (const UnknownCase &c : cases) {
    auto notes = std::make_unique<OPTIONNOTES>();
    noteUnknownOption(reinterpret_cast<const text *>(c.line), notes.get());
    EXPECT_EQ(notes->lines, "rowdrain: " + c.note + "\n") << c.line;
    // These two searches do not depend on the expected texts above. If someone changes an
    // expectation so that it includes the value, the test still fails, because a password must not
    // reach the notes.
    EXPECT_EQ(notes->lines.find("secret"), std::string::npos);
    EXPECT_EQ(notes->lines.find("tiger"), std::string::npos);
  }
}

TEST(KeywordParser, AFirstArgumentThatLooksMisspeltIsNoted) {
  // The first unknown argument is the log-on string; a near keyword is
  // named, a log-on string never shown.
  struct FirstCase {
    const char *line;
    std::string notes;
  };
  // An equals sign alone does not make an argument a misspelt keyword. It can be part of a
  // password, as in scott/ti=ger@db, or of what follows the port, and both must stay silent.
  // xyzzyq looks like a keyword but is near none, so there is nothing to suggest.
  const FirstCase cases[] = {
      {"fiel=x.txt",
       "rowdrain: the first argument, unknown keyword fiel=, is taken as the log-on string; did "
       "you mean file=?\n"},
      {"scott/tiger@db", ""},
      {"scott/ti=ger@db", ""},
      {"scott@db:3306:x=1", ""},
      {"xyzzyq=1", ""},
  };
  for (const FirstCase &c : cases) {
    auto notes = std::make_unique<OPTIONNOTES>();
    noteLogonArgument(reinterpret_cast<const text *>(c.line), notes.get());
    EXPECT_EQ(notes->lines, c.notes) << c.line;
  }
}

// Tests the split alone, before any decoding: the value 0x09 comes back as four characters and a
// blank, not as a tab.
TEST(KeywordParser, GetCommandValueSplitsKeywordAndValue) {
  struct Split {
    const char *text;
    std::string name, value;
  };
  // The split is at the first equals sign, so a = b = c leaves b = c as the value. Blanks are
  // dropped around the name and before the value, but those after the value are kept.
  const Split splits[] = {
      {"  Field  =  0x09 ", "Field", "0x09 "},
      {"colsep==", "colsep", "="},
      {"help", "help", ""},
      {"=x", "", "x"},
      {"  ", "", ""},
      {"a = b = c", "a", "b = c"},
  };
  for (const Split &s : splits) {
    // Left uninitialised, so the call has to fill in both pointers and both lengths for every kind
    // of text, including one that is blank or has no equals sign.
    OPTIONPOS pos;
    getCommandValue(reinterpret_cast<const text *>(s.text), &pos);
    EXPECT_EQ(bytes(pos.name, pos.nlen), s.name) << s.text;
    EXPECT_EQ(bytes(pos.val, pos.vlen), s.value) << s.text;
    // Also requires a readable pointer when there is no value: for help the length is 0, and the
    // pointer must stand on a terminating zero rather than be null.
    EXPECT_EQ(pos.val[pos.vlen], 0) << s.text;  // the value runs to the end of the text
  }
}

TEST(KeywordParser, ConvertOptionStepsAndLimits) {
  struct Conv {
    const char *src;
    int mlen;
    std::string want;  // '#' marks a position that was not written
  };
  // The limit counts bytes written, not characters read. In ab0x41 with limit 3, a and b fill two
  // places, the code starts while one is free, and its four characters become the single byte A.
  // In 0x410x42 with limit 1 the first code fills the only place and the second is not begun.
  const Conv convs[] = {
      {"abc", 10, "abc"},   {"0x41", 10, "A"},
      {"0x4", 10, "4"},     {"a0x", 10, "a#"},  // "0x" at the end writes nothing at its position
      {"a0", 10, "a#"},                         // so does a trailing "0"
      {"00", 10, "0"},      {"0x410x42", 1, "A"},
      {"ab0x41", 3, "abA"},  // a code begun before the limit is completed after it
      {"abcdef", 3, "abc"}, {"0xff0x00", 10, std::string("\xff\0", 2)},
      {"", 10, ""},         {"abc", 0, ""},
  };
  for (const Conv &c : convs) {
    ub1 dst[32];
    // The filler makes a skipped position visible. For a0x the returned length is 2 although only
    // the a was written, so the second place still shows the filler.
    std::memset(dst, '#', sizeof dst);
    int n = convertOption(reinterpret_cast<const ub1 *>(c.src), dst, c.mlen);
    EXPECT_EQ(bytes(dst, n), c.want) << c.src;
    // A terminator follows the counted bytes even when the limit was reached, so a destination
    // needs one byte more than its limit.
    EXPECT_EQ(dst[n], 0) << c.src;
  }
}

TEST(KeywordParser, GetHexIndex) {
  const std::string digits = "0123456789abcdefABCDEF";
  // Matches the digits above position by position. The last six entries repeat 10 to 15 for the
  // capital letters, so the two lists must be changed together.
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i)
    EXPECT_EQ(getHexIndex(digits[i]), values[i]) << digits[i];
  // Other characters give 0, the same as the digit 0, so a caller cannot tell a bad digit from a
  // real zero. This is why field=0xZZ decodes to a zero byte. Several of the characters tried are
  // direct neighbours of the digit and letter ranges in ASCII, where a wrong bound would show.
  for (char c : std::string("gG xX-/:@`")) EXPECT_EQ(getHexIndex(c), 0) << c;
}

// The fields each preset leaves behind. A later text= replaces an earlier
// one whole: nothing of the earlier layout stays behind but what the user
// gave in between.
struct PresetResult {
  std::vector<std::string> options;
  std::string field, record, colsep, rowpre, rowsuf, snull, quote, escf, esct, fname;
  char escape;
  // The format is 0 for the delimited layout, 1 for format=mysql and 2 for format=sql; 3 appears
  // here only through text=MYSQL.
  int format, header;
};

// clang-format off
const PresetResult kPresets[] = {
    {{"text=MYSQL"}, "\t", "\n", "", "", "", "\\N", "", "\r\n\"'\t", "rn\"'t", "rowdraindata.%p.txt", '\\', 3, 0},
    {{"text=csv"}, ",", "\n", "", "", "", "", "\"", "", "", "rowdraindata.%p.txt", '"', 0, 1},
    {{"TEXT=MySqlIns"}, ",", "\n", "", "", "", "null", "'", "\r\n\"'", "rn\"'", "-", '\\', 1, 0},
    {{"text=oracleins"}, ",", "\n", "", "", "", "null", "'", "", "", "-", '\'', 2, 0},
    {{"text=form"}, "\n", "\n\n", " : ", "", "", "(null)", "", "", "", "-", ' ', 0, 0},
    {{"form=yes"}, "\n", "\n\n", " : ", "", "", "", "", "", "", "-", ' ', 0, 0},
    {{"text=search"}, "\x01\n", "\x01\n", "=", "<DOC>\x01\n", "\x01\n</DOC>", "", "", "", "", "rowdraindata.%p.txt", ' ', 0, 0},
    {{"text=MYSQL", "text=CSV"}, ",", "\n", "", "", "", "", "\"", "", "", "rowdraindata.%p.txt", '"', 0, 1},
    {{"text=MYSQLINS", "text=CSV"}, ",", "\n", "", "", "", "", "\"", "", "", "rowdraindata.%p.txt", '"', 0, 1},
    {{"text=CSV", "text=MYSQLINS"}, ",", "\n", "", "", "", "null", "'", "\r\n\"'", "rn\"'", "-", '\\', 1, 0},
    {{"text=CSV", "text=ORACLEINS"}, ",", "\n", "", "", "", "null", "'", "", "", "-", '\'', 2, 0},
    {{"text=SEARCH", "text=FORM"}, "\n", "\n\n", " : ", "", "", "(null)", "", "", "", "-", ' ', 0, 0},
    {{"text=FORM", "text=SEARCH"}, "\x01\n", "\x01\n", "=", "<DOC>\x01\n", "\x01\n</DOC>", "", "", "", "", "rowdraindata.%p.txt", ' ', 0, 0},
    // What the user gave between the two stays.
    {{"text=CSV", "quote=0x27", "file=x.txt", "text=MYSQL"}, "\t", "\n", "", "", "", "\\N", "'", "\r\n\"'\t", "rn\"'t", "x.txt", '\\', 3, 0},
    {{"text=MYSQL", "format=SQL", "text=CSV"}, ",", "\n", "", "", "", "", "\"", "", "", "rowdraindata.%p.txt", '"', 2, 1},
};
// clang-format on

TEST(KeywordParser, PresetsLeaveTheirFields) {
  for (const PresetResult &p : kPresets) {
    auto o = std::make_unique<CMDOPTIONS>();
    resetCommandOptions(o.get());
    for (const std::string &option : p.options) {
      EXPECT_EQ(parseCommandOption(o.get(), reinterpret_cast<const text *>(option.c_str())), 1);
    }
    const std::string label = p.options.front() + (p.options.size() > 1 ? " ... " : "") +
                              (p.options.size() > 1 ? p.options.back() : "");
    // Fields with a stored length are read by that length, so a preset that changes the bytes but
    // keeps an old length is caught.
    EXPECT_EQ(bytes(o->field, o->flen), p.field) << label;
    EXPECT_EQ(bytes(o->record, o->rlen), p.record) << label;
    EXPECT_EQ(bytes(o->colsep, o->colseplen), p.colsep) << label;
    EXPECT_EQ(bytes(o->rowpre, o->rplen), p.rowpre) << label;
    EXPECT_EQ(bytes(o->rowsuf, o->rslen), p.rowsuf) << label;
    EXPECT_EQ(bytes(o->snull, o->lnull), p.snull) << label;
    EXPECT_EQ(str(o->quote), p.quote) << label;
    // The two lists belong together by position: in the MYSQL preset a carriage return pairs with
    // r, a newline with n and a tab with t. Both must have the same number of characters, so an
    // entry added to one needs its partner in the other.
    EXPECT_EQ(str(o->escf), p.escf) << label;
    EXPECT_EQ(str(o->esct), p.esct) << label;
    // The %p is still in the name at this point; parsing stores the pattern as it is.
    EXPECT_EQ(str(o->fname), p.fname) << label;
    EXPECT_EQ(o->escape, p.escape) << label;
    EXPECT_EQ(o->format, p.format) << label;
    EXPECT_EQ(o->header, p.header) << label;
  }
}

TEST(KeywordParser, FastPresetTunesTheSession) {
  auto o = std::make_unique<CMDOPTIONS>();
  resetCommandOptions(o.get());
  EXPECT_EQ(parseCommandOption(o.get(), reinterpret_cast<const text *>("fast=Yes")), 1);
  EXPECT_EQ(o->bsize, 128);
  EXPECT_EQ(o->hsize, 128);
  EXPECT_EQ(o->ssize, 128);
  // The preset goes to 2000, which is also the most that array= accepts, since array=5000 is cut
  // to the same number. The default is 1000, as the fast=no row of the table shows.
  EXPECT_EQ(o->DEFAULT_ARRAY_SIZE, 2000u);
  EXPECT_EQ(o->serial, 1);
}

}  // namespace
