// The C interface (lomvik.h), through the shared library liblomvik.so.1 as a C program links it;
// capi_c99.c calls it from C99 itself. What the calls write, byte for byte against the programs,
// is tested through the Python module (python/tests), which goes through this same interface.
#include <gtest/gtest.h>
#include <lomvik.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

extern "C" {
// C linkage makes these names match the functions compiled from capi_c99.c rather than C++-mangled
// ones. capi_c_streamed_crc gives 0xffffffff both when the streamed length and CRC disagree with
// the one-call CRC, so a plain equality test against the check value catches either mismatch.
unsigned long capi_c_streamed_crc(const char* text);
int capi_c_dry_stamp(const char* path, lomvik_result* result);
int capi_c_check_folder(const char* folder, unsigned long stop_after, unsigned long* files,
                        unsigned long* failed, lomvik_summary* summary);
}

namespace {

using lomvik::testing::TempDirTest;

// Gives a result already set up by lomvik_result_init, so its size field is filled in before any
// call reads it; the calls reject a result whose size is 0 or too short, as
// StructsAreReadAndWrittenAsFarAsTheirSizeCovers shows.
lomvik_result new_result() {
  lomvik_result result;
  lomvik_result_init(&result);
  return result;
}

// The summary counterpart of new_result: initialised by the library so its size is set before a
// tree or merge call reads it.
lomvik_summary new_summary() {
  lomvik_summary summary;
  lomvik_summary_init(&summary);
  return summary;
}

// The programs' defaults, then what change sets.
template <typename Options, typename Change>
Options options_with(void (*init)(Options*), Change change) {
  // Options is deduced from the init function's pointer type; init runs first so change only
  // overrides fields on top of the library's defaults, size included, and change gets the struct
  // by reference.
  Options options;
  init(&options);
  change(options);
  return options;
}

// Tree options at the library's defaults with change applied; change may be a generic lambda
// taking auto&.
template <typename Change>
lomvik_tree_options tree_options(Change change) {
  return options_with(lomvik_tree_options_init, change);
}

// Stamp options at the library's defaults with change applied.
template <typename Change>
lomvik_stamp_options stamp_options(Change change) {
  return options_with(lomvik_stamp_options_init, change);
}

// A change that keeps every default, for the cases where only the paths are wrong.
void as_given(lomvik_tree_options& options) { (void)options; }

// Asks twice in the snprintf way: with no buffer the call returns only the needed length, and a
// negative value means the arguments were refused. The second call gets length + 1 bytes for the
// terminating NUL, which pop_back then drops; a 20-character reason uses a 21-byte buffer and
// leaves 20 characters.
std::string reason(const lomvik_result& result, const std::string& name) {
  const long length = lomvik_reason(&result, name.c_str(), nullptr, 0);
  if (length < 0) return std::string("(no reason: a wrong argument)");
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  lomvik_reason(&result, name.c_str(), text.data(), text.size());
  text.pop_back();
  return text;
}

// The file's time of last change, seconds after the epoch.
void set_time(const std::string& path, long seconds) {
  // utimes takes the access time and then the change time; both are set to seconds with 0
  // microseconds. A failing ASSERT here leaves only set_time, and the calling test carries on.
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// The version the library reports must equal the header's macros, so a program built against one
// header and run with another library build is caught here. Any of the five kernel names passes.
TEST(CApi, VersionAndKernel) {
  EXPECT_EQ(lomvik_version_number(), static_cast<unsigned>(LOMVIK_VERSION_NUMBER));
  EXPECT_STREQ(lomvik_version_string(), LOMVIK_VERSION_STRING);
  const std::string kernel = lomvik_kernel();
  EXPECT_TRUE(kernel == "avx512" || kernel == "avx2" || kernel == "pclmul" || kernel == "pmull" ||
              kernel == "portable")
      << kernel;
}

// Each text's CRC must be the same in one call, streamed from C a byte at a time, and as
// lomvik_format_crc writes it: four lowercase hex digits and a NUL, hence the 5-byte buffer. The
// empty text gives 0 from a start value of 0.
TEST(CApi, CrcCheckValuesStreamedAndCombined) {
  struct Case {
    const char* text;
    unsigned crc;
    const char* shown;
  } const cases[] = {{"", 0, "0000"}, {"abc", 0x59d2, "59d2"}, {"123456789", 0x5b42, "5b42"}};
  for (const Case& c : cases) {
    EXPECT_EQ(lomvik_crc(0, c.text, std::strlen(c.text)), c.crc) << c.text;
    EXPECT_EQ(capi_c_streamed_crc(c.text), c.crc) << c.text;
    char shown[5];
    lomvik_format_crc(static_cast<lomvik_crc_value>(c.crc), shown);
    EXPECT_STREQ(shown, c.shown);
  }
  // With no bytes the start value comes back unchanged: 0x1234 in, 0x1234 out, and a null pointer
  // with length 0 is accepted.
  EXPECT_EQ(lomvik_crc(0x1234, nullptr, 0), 0x1234);
  // 5000 bytes of the pattern i * 7 + 3, cut to a byte, so the data is not one repeated value.
  std::vector<unsigned char> bytes(5000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  const lomvik_crc_value whole = lomvik_crc(0, bytes.data(), bytes.size());
  // Splits at both ends, where one part is empty, and at points on either side of 16, 256 and 4096
  // bytes into the data.
  for (const std::size_t split : {0UL, 1UL, 15UL, 16UL, 255UL, 4096UL, 4999UL, 5000UL}) {
    const lomvik_crc_value first = lomvik_crc(0, bytes.data(), split);
    const lomvik_crc_value second = lomvik_crc(0, bytes.data() + split, bytes.size() - split);
    // combine needs the second part's length: a split at 15 passes 4985. The second expectation
    // passes the first part's CRC as the start value, which must continue the CRC over the rest to
    // the same whole.
    EXPECT_EQ(lomvik_crc_combine(first, second, bytes.size() - split), whole) << split;
    EXPECT_EQ(lomvik_crc(first, bytes.data() + split, bytes.size() - split), whole) << split;
  }
}

// Severity 0 for outcomes that pass, 1 for the ones whose data or stamp disagrees, 2 for the ones
// that could not be judged; removed passes. The value LOMVIK_OUTCOME_COUNT, one past the last
// outcome, gets the empty word and severity 2.
TEST(CApi, WordsAndSeverities) {
  struct Case {
    lomvik_outcome outcome;
    const char* word;
    int severity;
  } const cases[] = {
      {LOMVIK_OUTCOME_OK, "ok", 0},
      {LOMVIK_OUTCOME_CREATED, "created", 0},
      {LOMVIK_OUTCOME_UPDATED, "updated", 0},
      {LOMVIK_OUTCOME_UNCHANGED, "unchanged", 0},
      {LOMVIK_OUTCOME_RESEALED, "resealed", 0},
      {LOMVIK_OUTCOME_VIEWED, "viewed", 0},
      {LOMVIK_OUTCOME_SEAL_MISMATCH, "seal_mismatch", 1},
      {LOMVIK_OUTCOME_DAMAGED, "damaged", 1},
      {LOMVIK_OUTCOME_STALE, "stale", 1},
      {LOMVIK_OUTCOME_MALFORMED, "malformed", 1},
      {LOMVIK_OUTCOME_UNSTAMPED, "unstamped", 2},
      {LOMVIK_OUTCOME_ORPHAN, "orphan", 2},
      {LOMVIK_OUTCOME_UNREADABLE, "unreadable", 2},
      {LOMVIK_OUTCOME_UNWRITABLE, "unwritable", 2},
      {LOMVIK_OUTCOME_REMOVED, "removed", 0},
      {static_cast<lomvik_outcome>(LOMVIK_OUTCOME_COUNT), "", 2},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(lomvik_outcome_word(c.outcome), c.word);
    EXPECT_EQ(lomvik_severity(c.outcome), c.severity) << c.word;
  }
  // The text of a status code, here the one every wrong argument below returns.
  EXPECT_STREQ(lomvik_status_text(LOMVIK_ERROR_ARGUMENT), "invalid argument");

  // The words of the rest of the vocabulary, each value's, and "" past the last and before the
  // first.
  const std::vector<std::string> problems = {
      "none",         "read_failed",  "ended_early",   "changed",  "not_regular",
      "broken_link",  "foreign_link", "locked",        "is_data",  "replaced",
      "cannot_write", "folder_moved", "out_of_memory", "cancelled"};
  const std::vector<std::string> subjects = {"data", "inf", "folder"};
  const std::vector<std::string> modes = {"update",         "create",    "reseal",
                                          "stamp_in_place", "stamp_new", "seal_only",
                                          "show_data_crc",  "show_seal"};
  // Collects the word of each value from 0 to count - 1 and checks that count itself and -1 both
  // give "", so the table is bounded on both sides. The problem count is LOMVIK_PROBLEM_CANCELLED
  // + 1, fourteen words.
  const auto words = [](const char* (*word)(int), int count) {
    std::vector<std::string> all;
    for (int value = 0; value < count; ++value) all.emplace_back(word(value));
    EXPECT_STREQ(word(count), "");
    EXPECT_STREQ(word(-1), "");
    return all;
  };
  // Lambdas that capture nothing convert to the const char* (*)(int) pointer that words takes,
  // wrapping each enum-typed word function behind an int.
  EXPECT_EQ(words([](int value) { return lomvik_problem_word(static_cast<lomvik_problem>(value)); },
                  LOMVIK_PROBLEM_CANCELLED + 1),
            problems);
  EXPECT_EQ(words([](int value) { return lomvik_subject_word(static_cast<lomvik_subject>(value)); },
                  LOMVIK_SUBJECT_FOLDER + 1),
            subjects);
  EXPECT_EQ(words([](int value) { return lomvik_mode_word(static_cast<lomvik_mode>(value)); },
                  LOMVIK_MODE_SHOW_SEAL + 1),
            modes);
}

// Gives each test a temporary folder: path() names a file in it, write_file and read_file work on
// such paths, and path("") is the folder itself.
class CApiFiles : public TempDirTest {};

// Each call below gets one thing it must refuse; it returns LOMVIK_ERROR_ARGUMENT and writes no
// inf file.
TEST_F(CApiFiles, WrongArgumentsAreStatusesNotCrashes) {
  const std::string data = path("data");
  write_file(data, "abc");
  lomvik_result result = new_result();
  // A mode of no enumerator: set as an int, as C has it.
  const lomvik_stamp_options bad_mode = stamp_options([](lomvik_stamp_options& options) {
    // memcpy puts the int's bytes into the enum field, as a C program assigning 99 would, without
    // going through a C++ enum conversion.
    const int no_mode = 99;
    std::memcpy(&options.mode, &no_mode, sizeof no_mode);
  });
  // A null path, a null result and a mode of no enumerator are each refused.
  EXPECT_EQ(lomvik_stamp(nullptr, nullptr, &result), LOMVIK_ERROR_ARGUMENT);
  EXPECT_EQ(lomvik_stamp(data.c_str(), nullptr, nullptr), LOMVIK_ERROR_ARGUMENT);
  EXPECT_EQ(lomvik_stamp(data.c_str(), &bad_mode, &result), LOMVIK_ERROR_ARGUMENT);
  EXPECT_EQ(lomvik_check(nullptr, &result), LOMVIK_ERROR_ARGUMENT);
  // crc_of_file also needs somewhere to put its result.
  EXPECT_EQ(lomvik_crc_of_file(data.c_str(), nullptr), LOMVIK_ERROR_ARGUMENT);
  // None of the refused calls got as far as writing the inf file.
  EXPECT_FALSE(std::filesystem::exists(data + ".inf"));

  // paths holds one real file; empty holds one empty string, used both as an exclude pattern and
  // as a path.
  const char* paths[] = {data.c_str()};
  const char* empty[] = {""};
  // stamp picks lomvik_stamp_tree or lomvik_check_tree; each case differs from a working call in
  // one field, named in the comment above it.
  struct Case {
    bool stamp;
    lomvik_tree_options options;
    const char* const* paths;
    std::size_t count;
  } const cases[] = {
      // Lomvik's modes
      {true, tree_options([](auto& options) { options.mode = LOMVIK_MODE_SHOW_SEAL; }), paths, 1},
      // --unstamped
      {true, tree_options([](auto& options) { options.unstamped = 1; }), paths, 1},
      // --force
      {false, tree_options([](auto& options) { options.force = 1; }), paths, 1},
      // -n
      {false, tree_options([](auto& options) { options.mode = LOMVIK_MODE_CREATE; }), paths, 1},
      // no patterns
      {false, tree_options([](auto& options) { options.exclude_count = 2; }), paths, 1},
      // an empty pattern
      {false, tree_options([&](auto& options) {
         // One pattern given, and it is empty.
         options.excludes = empty;
         options.exclude_count = 1;
       }),
       paths, 1},
      {false, tree_options(as_given), nullptr, 1},  // no paths
      {false, tree_options(as_given), empty, 1},    // an empty path
      // --shard: I/N with 1 <= I <= N, and a check's only; --run-id, a report: not empty
      {false, tree_options([](auto& options) { options.shard_count = 3; }), paths, 1},
      {false, tree_options([](auto& options) {
         // Index 4 is past a count of 3.
         options.shard_index = 4;
         options.shard_count = 3;
       }),
       paths, 1},
      {false, tree_options([](auto& options) { options.shard_index = 1; }), paths, 1},
      {true, tree_options([](auto& options) {
         // A valid 1/1 shard, refused only because the call is a stamp.
         options.shard_index = 1;
         options.shard_count = 1;
       }),
       paths, 1},
      {false, tree_options([](auto& options) { options.run_id = ""; }), paths, 1},
      {false, tree_options([](auto& options) { options.report = ""; }), paths, 1},
      {true, tree_options([](auto& options) { options.report = "report"; }), paths, 1},
  };
  // files is preset to 99 so that the later 0 shows the refused call still cleared the summary
  // rather than leaving it as it was given.
  for (const Case& c : cases) {
    lomvik_summary summary = new_summary();
    summary.files = 99;
    const int status =
        c.stamp ? lomvik_stamp_tree(c.paths, c.count, &c.options, nullptr, nullptr, &summary)
                : lomvik_check_tree(c.paths, c.count, &c.options, nullptr, nullptr, &summary);
    // &c - cases prints the index of the failing case.
    EXPECT_EQ(status, LOMVIK_ERROR_ARGUMENT) << &c - cases;
    EXPECT_EQ(summary.files, 0U);
  }
  EXPECT_FALSE(std::filesystem::exists(data + ".inf"));

  // With valid arguments the result is fresh; a null result or a null name is refused before any
  // text is made.
  result = new_result();
  EXPECT_EQ(lomvik_reason(nullptr, "x", nullptr, 0), LOMVIK_ERROR_ARGUMENT);
  EXPECT_EQ(lomvik_reason(&result, nullptr, nullptr, 0), LOMVIK_ERROR_ARGUMENT);
  // Values a C caller may give, of no enumerator: set as ints, as C has them.
  const int none = 40;
  // 40 is no outcome; the call must refuse it rather than look up a word for it.
  std::memcpy(&result.outcome, &none, sizeof none);
  EXPECT_EQ(lomvik_reason(&result, "x", nullptr, 0), LOMVIK_ERROR_ARGUMENT);
  // Reset so that only the problem field is wrong in the next call.
  result = new_result();
  std::memcpy(&result.problem, &none, sizeof none);
  EXPECT_EQ(lomvik_reason(&result, "x", nullptr, 0), LOMVIK_ERROR_ARGUMENT);
}

// One file taken through dry run, stamp, check, a second stamp, a CRC view, a change, and a stamp
// and check again.
TEST_F(CApiFiles, StampAndCheckOneFile) {
  const std::string data = path("image.bin");
  write_file(data, "abc");
  // A fixed change time, moved forward at the later change, so the check can see the data changed
  // after its stamp.
  set_time(data, 1000000000);
  lomvik_result result = new_result();

  // From C, with the init macros.
  ASSERT_EQ(capi_c_dry_stamp(data.c_str(), &result), LOMVIK_DONE);
  // The dry run says what a stamp would do, created, while written stays 0 and no inf file
  // appears.
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_CREATED);
  EXPECT_EQ(result.written, 0);
  EXPECT_EQ(result.dry_run, 1);
  EXPECT_FALSE(std::filesystem::exists(data + ".inf"));

  // Null options means the defaults; this time the inf file is written and the data CRC matches
  // the check value of "abc" from the CRC test.
  ASSERT_EQ(lomvik_stamp(data.c_str(), nullptr, &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_CREATED);
  EXPECT_EQ(result.written, 1);
  EXPECT_EQ(result.known & LOMVIK_KNOWN_DATA_CRC, LOMVIK_KNOWN_DATA_CRC);
  EXPECT_EQ(result.data_crc, 0x59d2);
  // A passing result has an empty reason.
  EXPECT_EQ(reason(result, data), "");

  // known must hold exactly these four bits after a passing check; any other bit set would fail
  // it. The seal equals the inf body's CRC when the inf file is as written.
  ASSERT_EQ(lomvik_check(data.c_str(), &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_OK);
  EXPECT_EQ(result.known, LOMVIK_KNOWN_SEAL | LOMVIK_KNOWN_INF_BODY_CRC |
                              LOMVIK_KNOWN_STAMPED_DATA_CRC | LOMVIK_KNOWN_DATA_CRC);
  EXPECT_EQ(result.seal, result.inf_body_crc);
  EXPECT_EQ(result.seal, 0xf23e);
  EXPECT_EQ(result.stamped_data_crc, 0x59d2);
  EXPECT_EQ(result.data_crc, 0x59d2);

  // Stamping data that still matches its inf file leaves it unchanged.
  ASSERT_EQ(lomvik_stamp(data.c_str(), nullptr, &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_UNCHANGED);

  // crc_of_file only reads: its outcome is viewed and it gives the data CRC.
  ASSERT_EQ(lomvik_crc_of_file(data.c_str(), &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_VIEWED);
  EXPECT_EQ(result.data_crc, 0x59d2);

  // The data file changed after its stamp: stale; the inf file's seal broken: both said.
  write_file(data, "abd");
  // The change time now falls after the stamp's.
  set_time(data, 2000000000);
  ASSERT_EQ(lomvik_check(data.c_str(), &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_STALE);
  EXPECT_EQ(result.known & LOMVIK_KNOWN_MODIFIED_AFTER_STAMP, LOMVIK_KNOWN_MODIFIED_AFTER_STAMP);
  EXPECT_EQ(result.modified_after_stamp, 1);
  EXPECT_EQ(lomvik_severity(result.outcome), 1);
  // An 8-byte buffer holds 7 characters and a NUL, so the stale reason is cut to "stale: ".
  char stale[8];
  // Only the first 20 characters are compared, the part that names the CRC the inf file holds.
  EXPECT_EQ(std::strncmp(reason(result, data).c_str(), "stale: inf says 59d2", 20), 0)
      << reason(result, data);
  // snprintf's way: cut to the buffer, NUL-terminated, the whole length returned.
  EXPECT_EQ(lomvik_reason(&result, data.c_str(), stale, sizeof stale),
            static_cast<long>(reason(result, data).size()));
  EXPECT_STREQ(stale, "stale: ");

  // A stamp of stale data updates the inf file, and the check passes again.
  ASSERT_EQ(lomvik_stamp(data.c_str(), nullptr, &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_UPDATED);
  ASSERT_EQ(lomvik_check(data.c_str(), &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_OK);
}

// A file that cannot be read, has no inf file or has a bad one still returns LOMVIK_DONE; what
// went wrong is in the result's fields, not in the status.
TEST_F(CApiFiles, FailuresAreResults) {
  const std::string missing = path("missing");
  lomvik_result result = new_result();
  // A missing file: unreadable, a read failure of the data file, with errno ENOENT and its system
  // text in the reason.
  ASSERT_EQ(lomvik_check(missing.c_str(), &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_UNREADABLE);
  EXPECT_EQ(result.problem, LOMVIK_PROBLEM_READ_FAILED);
  EXPECT_EQ(result.subject, LOMVIK_SUBJECT_DATA);
  EXPECT_EQ(result.error, ENOENT);
  EXPECT_EQ(reason(result, "missing"), "cannot read missing: No such file or directory");

  const std::string data = path("data");
  write_file(data, "abc");
  // Data without an inf file beside it is unstamped.
  ASSERT_EQ(lomvik_check(data.c_str(), &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_UNSTAMPED);
  EXPECT_EQ(reason(result, "data"), "no inf file");

  // An inf file of four bytes is malformed, and inf_size records the 4.
  write_file(data + ".inf", "59d2");
  ASSERT_EQ(lomvik_check(data.c_str(), &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_MALFORMED);
  EXPECT_EQ(result.inf_size, 4U);

  // The temporary folder itself, read as a data file, fails with EISDIR.
  ASSERT_EQ(lomvik_crc_of_file(path("").c_str(), &result), LOMVIK_DONE);  // a folder
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_UNREADABLE);
  EXPECT_EQ(result.error, EISDIR);
}

// A call that would read without end (a device) ends when its cancel asks it to: the file fails
// as cancelled, at the block where it was asked, and nothing is written.
extern "C" int cancel_after_a_few(void* context) {
  // Counts each ask and returns 1 from the fourth on. asked ending at 4 shows the call stopped at
  // the first nonzero answer and did not ask again.
  return ++*static_cast<int*>(context) >= 4 ? 1 : 0;
}

// The cancel hook is set on stamp options, or passed to lomvik_check_cancellable for a single
// check.
TEST_F(CApiFiles, ALongCallEndsWhenItsCancelAsks) {
  int asked = 0;
  lomvik_stamp_options options;
  lomvik_stamp_options_init(&options);
  // Show-data-CRC mode only reads, and /dev/zero never ends, so only the cancel can end this call.
  options.mode = LOMVIK_MODE_SHOW_DATA_CRC;
  options.cancel = cancel_after_a_few;
  options.cancel_context = &asked;
  lomvik_result result = new_result();
  // A cancelled call still returns LOMVIK_DONE; the cancellation is the result's problem.
  ASSERT_EQ(lomvik_stamp("/dev/zero", &options, &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_UNREADABLE);
  EXPECT_EQ(result.problem, LOMVIK_PROBLEM_CANCELLED);
  EXPECT_EQ(result.subject, LOMVIK_SUBJECT_DATA);
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(reason(result, "/dev/zero"), "cancelled while /dev/zero was read");
  EXPECT_STREQ(lomvik_problem_word(LOMVIK_PROBLEM_CANCELLED), "cancelled");

  // Stamped, a large file read by two threads: the inf file is not written.
  const std::string data = path("large");
  // 80 MiB of 'x', so that the read spans many blocks before the fourth ask.
  write_file(data, std::string(std::size_t{80} << 20, 'x'));
  // Reset so the cancel again answers at its fourth ask.
  asked = 0;
  options.mode = LOMVIK_MODE_UPDATE;
  ASSERT_EQ(lomvik_stamp(data.c_str(), &options, &result), LOMVIK_DONE);
  EXPECT_EQ(result.problem, LOMVIK_PROBLEM_CANCELLED);
  EXPECT_FALSE(std::filesystem::exists(data + ".inf"));

  // Checked: the file fails as cancelled, not as damaged.
  write_file(data + ".inf", "00000000\n");
  // The inf file's CRC does not match the data, so a full check would report damage; cancelled,
  // the result must say cancelled instead.
  asked = 0;
  ASSERT_EQ(lomvik_check_cancellable(data.c_str(), cancel_after_a_few, &asked, &result),
            LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_UNREADABLE);
  EXPECT_EQ(result.problem, LOMVIK_PROBLEM_CANCELLED);
  // With no cancel hook and no context the check reads to the end and finds the mismatch.
  ASSERT_EQ(lomvik_check_cancellable(data.c_str(), nullptr, nullptr, &result), LOMVIK_DONE);
  EXPECT_EQ(result.outcome, LOMVIK_OUTCOME_DAMAGED);
}

// The structs as a program built against a later header has them: this header's, and a field
// this library does not know.
template <typename Struct>
struct Later {
  // The library's own struct comes first, so its address can be passed as this struct's.
  Struct known;
  // A field past the end of the library's struct, standing for one a later header adds.
  std::uint64_t added;
};

template <typename Struct>
Later<Struct> later(std::uint64_t added) {
  // memset clears padding and the extra field alike; size is set to the whole Later, so the
  // library sees a struct bigger than its own with added holding the given value.
  Later<Struct> made;
  std::memset(&made, 0, sizeof made);
  made.known.size = sizeof made;
  made.added = added;
  return made;
}

// The size field says how much of a struct the caller has; too little is refused, and more is
// accepted only if the part the library does not know is 0.
TEST_F(CApiFiles, StructsAreReadAndWrittenAsFarAsTheirSizeCovers) {
  const std::string data = path("data");
  write_file(data, "abc");
  const char* paths[] = {data.c_str()};

  // A struct without its size, or with one short of the struct's fields: never initialised.
  for (const std::size_t size : {std::size_t{0}, offsetof(lomvik_result, inf_size)}) {
    lomvik_result result = new_result();
    result.size = size;
    EXPECT_EQ(lomvik_check(data.c_str(), &result), LOMVIK_ERROR_ARGUMENT) << size;
    EXPECT_EQ(lomvik_crc_of_file(data.c_str(), &result), LOMVIK_ERROR_ARGUMENT) << size;
    EXPECT_EQ(lomvik_stamp(data.c_str(), nullptr, &result), LOMVIK_ERROR_ARGUMENT) << size;
    EXPECT_EQ(lomvik_reason(&result, "x", nullptr, 0), LOMVIK_ERROR_ARGUMENT) << size;
  }
  // Stamp options sized to stop just before dry_run are refused.
  for (const std::size_t size : {std::size_t{0}, offsetof(lomvik_stamp_options, dry_run)}) {
    lomvik_stamp_options options =
        stamp_options([size](lomvik_stamp_options& given) { given.size = size; });
    lomvik_result result = new_result();
    EXPECT_EQ(lomvik_stamp(data.c_str(), &options, &result), LOMVIK_ERROR_ARGUMENT) << size;
  }
  // Tree options sized to stop just before exclude_count are refused, even with no summary asked
  // for.
  for (const std::size_t size : {std::size_t{0}, offsetof(lomvik_tree_options, exclude_count)}) {
    lomvik_tree_options options = tree_options([size](auto& given) { given.size = size; });
    EXPECT_EQ(lomvik_stamp_tree(paths, 1, &options, nullptr, nullptr, nullptr),
              LOMVIK_ERROR_ARGUMENT)
        << size;
  }
  // A summary that stops before durability_error is refused too.
  lomvik_summary unsized = new_summary();
  unsized.size = offsetof(lomvik_summary, durability_error);
  EXPECT_EQ(lomvik_check_tree(paths, 1, nullptr, nullptr, nullptr, &unsized),
            LOMVIK_ERROR_ARGUMENT);
  EXPECT_FALSE(std::filesystem::exists(data + ".inf"));

  // A later program's options: a field this library does not know must be left 0, or the call
  // would do less than was asked.
  auto stamp_options = later<lomvik_stamp_options>(1);
  stamp_options.known.dry_run = 1;
  // The result's extra field is all ones, to show below that the library writes it as 0.
  auto result = later<lomvik_result>(~std::uint64_t{0});
  EXPECT_EQ(lomvik_stamp(data.c_str(), &stamp_options.known, &result.known), LOMVIK_ERROR_ARGUMENT);
  auto tree_options = later<lomvik_tree_options>(1);
  EXPECT_EQ(lomvik_stamp_tree(paths, 1, &tree_options.known, nullptr, nullptr, nullptr),
            LOMVIK_ERROR_ARGUMENT);
  EXPECT_FALSE(std::filesystem::exists(data + ".inf"));

  // With it 0 the options are read; the result is written as far as its size covers, the field
  // this library does not know as 0, and its size left as the program's.
  stamp_options.added = 0;
  ASSERT_EQ(lomvik_stamp(data.c_str(), &stamp_options.known, &result.known), LOMVIK_DONE);
  EXPECT_EQ(result.known.outcome, LOMVIK_OUTCOME_CREATED);
  EXPECT_EQ(result.known.dry_run, 1);
  EXPECT_EQ(result.known.data_crc, 0x59d2);
  // The size stays the program's larger one, and added, all ones before, is now 0.
  EXPECT_EQ(result.known.size, sizeof result);
  EXPECT_EQ(result.added, 0U);
  EXPECT_FALSE(std::filesystem::exists(data + ".inf"));

  // No dry run in these tree options, so this stamp writes the inf file.
  tree_options.added = 0;
  // The summary is also a later one, its extra field all ones before the call.
  auto summary = later<lomvik_summary>(~std::uint64_t{0});
  ASSERT_EQ(lomvik_stamp_tree(paths, 1, &tree_options.known, nullptr, nullptr, &summary.known),
            LOMVIK_DONE);
  EXPECT_EQ(summary.known.counts[LOMVIK_OUTCOME_CREATED], 1U);
  EXPECT_EQ(summary.known.files, 1U);
  EXPECT_EQ(summary.known.size, sizeof summary);
  EXPECT_EQ(summary.added, 0U);
  EXPECT_TRUE(std::filesystem::exists(data + ".inf"));

  // A later program's result read back, as far as this library knows it.
  result = later<lomvik_result>(~std::uint64_t{0});
  ASSERT_EQ(lomvik_check(path("gone").c_str(), &result.known), LOMVIK_DONE);
  EXPECT_EQ(result.known.outcome, LOMVIK_OUTCOME_UNREADABLE);
  EXPECT_EQ(lomvik_reason(&result.known, "gone", nullptr, 0),
            static_cast<long>(std::strlen("cannot read gone: No such file or directory")));
}

// Each callback's name, outcome and result size, in the order the calls came.
struct Seen {
  std::vector<std::string> names;
  std::vector<lomvik_outcome> outcomes;
  std::vector<std::size_t> sizes;
};

// Returning 0 lets the run go on; count_file in capi_c99.c returns nonzero to stop it.
int remember(void* context, const char* name, const lomvik_result* result) {
  auto* seen = static_cast<Seen*>(context);
  seen->names.emplace_back(name);
  seen->outcomes.push_back(result->outcome);
  seen->sizes.push_back(result->size);
  return 0;
}

// A folder run hands each file to the callback in sorted path order and fills one summary per
// call.
TEST_F(CApiFiles, FolderRunsInTheProgramsOrderWithASummary) {
  const std::string folder = path("tree");
  std::filesystem::create_directories(folder + "/sub");
  // Written b before a, so the order the callback sees comes from the library, not from creation;
  // each file holds its own name.
  for (const char* name : {"b.bin", "a.bin", "sub/c.bin"}) {
    write_file(folder + "/" + name, name);
  }
  const char* paths[] = {folder.c_str()};

  const lomvik_tree_options dry = tree_options([](auto& options) { options.dry_run = 1; });
  Seen seen;
  lomvik_summary summary = new_summary();
  // Each result handed to the callback has the library's own size.
  ASSERT_EQ(lomvik_stamp_tree(paths, 1, &dry, remember, &seen, &summary), LOMVIK_DONE);
  EXPECT_EQ(seen.names, (std::vector<std::string>{folder + "/a.bin", folder + "/b.bin",
                                                  folder + "/sub/c.bin"}));
  EXPECT_EQ(seen.sizes, std::vector<std::size_t>(3, sizeof(lomvik_result)));
  EXPECT_EQ(summary.counts[LOMVIK_OUTCOME_CREATED], 3U);
  EXPECT_FALSE(std::filesystem::exists(folder + "/a.bin.inf"));

  // Excluding sub leaves two files; the same summary object is reused, and files 2 with created 2
  // shows each call starts it afresh rather than adding to the dry run's 3.
  const char* excludes[] = {"sub"};
  const lomvik_tree_options stamp = tree_options([&](auto& options) {
    options.excludes = excludes;
    options.exclude_count = 1;
    options.most_workers = 1;
  });
  ASSERT_EQ(lomvik_stamp_tree(paths, 1, &stamp, nullptr, nullptr, &summary), LOMVIK_DONE);
  EXPECT_EQ(summary.files, 2U);
  EXPECT_EQ(summary.counts[LOMVIK_OUTCOME_CREATED], 2U);
  // A real stamp reports the written files as made durable and passes with status 0.
  EXPECT_EQ(summary.durable, 1);
  EXPECT_EQ(summary.status, 0);

  // From C: an orphan, a file without an inf file left unreported, two that pass.
  write_file(folder + "/gone.bin.inf", "00000000");
  // stop_after 0 never stops. a.bin and b.bin pass; gone.bin.inf is an orphan with no data file;
  // sub/c.bin was never stamped and is not reported. failed counts the results of severity above
  // 0, here the orphan alone.
  unsigned long files = 0;
  unsigned long failed = 0;
  ASSERT_EQ(capi_c_check_folder(folder.c_str(), 0, &files, &failed, &summary), LOMVIK_DONE);
  EXPECT_EQ(files, 3U);
  EXPECT_EQ(failed, 1U);
  EXPECT_EQ(summary.files, 3U);
  EXPECT_EQ(summary.counts[LOMVIK_OUTCOME_OK], 2U);
  EXPECT_EQ(summary.counts[LOMVIK_OUTCOME_ORPHAN], 1U);
  EXPECT_EQ(summary.severity, 2);
  EXPECT_EQ(summary.status, 2);

  // Stopped by the callback after the first: the summary counts what was handed on.
  ASSERT_EQ(capi_c_check_folder(folder.c_str(), 1, &files, &failed, &summary), LOMVIK_STOPPED);
  EXPECT_EQ(files, 1U);
  EXPECT_EQ(summary.files, 1U);

  // Nothing found: status 2, as the programs exit.
  const std::string empty = path("empty");
  std::filesystem::create_directories(empty);
  ASSERT_EQ(capi_c_check_folder(empty.c_str(), 0, &files, &failed, &summary), LOMVIK_DONE);
  EXPECT_EQ(summary.files, 0U);
  EXPECT_EQ(summary.status, 2);
}

// Whatever the counting and whether stamp or check, the total callback runs exactly once with the
// number of results the summary ends with.
TEST_F(CApiFiles, AFolderRunTellsItsTotalOnce) {
  const std::string folder = path("tree");
  std::filesystem::create_directories(folder + "/sub");
  // The inf file gone.bin.inf has no data file beside it.
  for (const char* name : {"b.bin", "a.bin", "sub/c.bin", "gone.bin.inf"}) {
    write_file(folder + "/" + name, name);
  }
  const char* paths[] = {folder.c_str()};
  struct Told {
    int calls = 0;
    std::uint64_t total = 0;
  };
  // count_ahead 0 and 1, each with a check and a dry-run stamp: four runs.
  for (const int ahead : {0, 1}) {
    for (const bool stamp : {false, true}) {
      Told told;
      const lomvik_tree_options options = tree_options([&](auto& options) {
        options.dry_run = stamp ? 1 : 0;
        // The lambda captures nothing so it converts to the callback's function pointer; the Told
        // it updates reaches it through total_context.
        options.total = [](void* context, std::uint64_t results) {
          auto* told = static_cast<Told*>(context);
          ++told->calls;
          told->total = results;
        };
        options.total_context = &told;
        options.count_ahead = ahead;
      });
      lomvik_summary summary = new_summary();
      ASSERT_EQ((stamp ? lomvik_stamp_tree : lomvik_check_tree)(paths, 1, &options, nullptr,
                                                                nullptr, &summary),
                LOMVIK_DONE);
      EXPECT_EQ(told.calls, 1) << ahead << stamp;
      EXPECT_EQ(told.total, summary.files) << ahead << stamp;
      // A check reports the orphan alone; a stamp its three data files as well.
      EXPECT_EQ(summary.files, stamp ? 4U : 1U);
    }
  }
}

// Checks folder's shard index of count into report; the summary.
lomvik_summary check_shard(const char* folder, unsigned index, unsigned count, const char* run_id,
                           const std::string& report, Seen& seen) {
  // index and count 0 mean no shard, as the full run uses with a null run_id; report.c_str() stays
  // valid because report is the caller's string.
  const char* paths[] = {folder};
  const lomvik_tree_options options = tree_options([&](auto& options) {
    options.shard_index = index;
    options.shard_count = count;
    options.run_id = run_id;
    options.report = report.c_str();
  });
  lomvik_summary summary = new_summary();
  // A failed expectation here is recorded, and the summary is still returned.
  EXPECT_EQ(lomvik_check_tree(paths, 1, &options, remember, &seen, &summary), LOMVIK_DONE);
  return summary;
}

// What lomvik_merge says of reports: its status, the summary, and the reason.
struct Merged {
  // lomvik_merge's return: LOMVIK_DONE, LOMVIK_REFUSED or LOMVIK_ERROR_ARGUMENT below.
  int status;
  lomvik_summary summary;
  // The reason text, cut at the first NUL after the call.
  std::string reason;
};

// names points into reports, which outlives the call. The 200-byte buffer takes at most 199
// characters of reason; the resize then drops the unused NULs, leaving "" when nothing was
// written.
Merged merge(const std::vector<std::string>& reports) {
  std::vector<const char*> names;
  for (const std::string& report : reports) names.push_back(report.c_str());
  Merged merged{0, new_summary(), std::string(200, '\0')};
  merged.status = lomvik_merge(names.data(), names.size(), &merged.summary, merged.reason.data(),
                               merged.reason.size());
  merged.reason.resize(std::strlen(merged.reason.c_str()));
  return merged;
}

// Twenty stamped files, the odd ones in sub, and one orphan inf file: 21 results in the full run,
// which each shard's part and the merged reports must add up to.
TEST_F(CApiFiles, ShardsTogetherAreTheWholeRunAndTheirReportsMerge) {
  const std::string folder = path("tree");
  std::filesystem::create_directories(folder + "/sub");
  // i odd goes to sub: sub/f1, sub/f3, and so on; the even ones sit in the folder itself.
  for (int i = 0; i < 20; ++i) {
    const std::string name = folder + (i % 2 != 0 ? "/sub/f" : "/f") + std::to_string(i);
    write_file(name, std::to_string(i));
    lomvik_result result = new_result();
    const lomvik_stamp_options create =
        stamp_options([](auto& options) { options.mode = LOMVIK_MODE_CREATE; });
    ASSERT_EQ(lomvik_stamp(name.c_str(), &create, &result), LOMVIK_DONE);
  }
  write_file(folder + "/sub/gone.inf", "00000000");
  Seen whole;
  // The whole run, unsharded, into full.json; its names are compared to the shards' below.
  const lomvik_summary full = check_shard(folder.c_str(), 0, 0, nullptr, path("full.json"), whole);
  ASSERT_EQ(full.files, 21U);

  Seen shards;
  std::vector<std::string> reports;
  // Shards 1 to 3 of 3 under one run id. Each shard's files equal the names its callback added,
  // its expected count equals its files, and it is complete.
  for (unsigned index = 1; index <= 3; ++index) {
    reports.push_back(path("shard" + std::to_string(index) + ".json"));
    const std::size_t before = shards.names.size();
    const lomvik_summary summary =
        check_shard(folder.c_str(), index, 3, "run 7", reports.back(), shards);
    EXPECT_EQ(summary.files, shards.names.size() - before);
    EXPECT_EQ(summary.expected, summary.files);
    EXPECT_EQ(summary.complete, 1);
    const auto report = read_file(reports.back());
    ASSERT_TRUE(report);
    // The report must carry the run id and the shard's index and count in exactly this JSON form.
    EXPECT_NE(report->find("\"run_id\":\"run 7\",\"shard\":{\"index\":" + std::to_string(index) +
                           ",\"count\":3}"),
              std::string::npos)
        << *report;
  }
  // Each file in exactly one shard.
  std::sort(whole.names.begin(), whole.names.end());
  // Once both are sorted, equal lists mean each file was in the shards exactly as often as in the
  // whole run, once.
  std::sort(shards.names.begin(), shards.names.end());
  EXPECT_EQ(shards.names, whole.names);

  // The merged summary must match the full run's field by field, its whole counts array included,
  // and every file must be verified.
  Merged merged = merge(reports);
  ASSERT_EQ(merged.status, LOMVIK_DONE) << merged.reason;
  EXPECT_EQ(merged.summary.files, full.files);
  EXPECT_EQ(merged.summary.failed, full.failed);
  EXPECT_EQ(merged.summary.status, full.status);
  EXPECT_EQ(merged.summary.severity, full.severity);
  EXPECT_EQ(merged.summary.verified, full.files);
  EXPECT_EQ(0, std::memcmp(merged.summary.counts, full.counts, sizeof full.counts));

  // A shard lost, or a report cut short, is refused and never passes.
  merged = merge({reports[0], reports[2]});
  // Without shard 2 the merge is refused and its summary's status is 2, so it cannot pass.
  EXPECT_EQ(merged.status, LOMVIK_REFUSED);
  EXPECT_EQ(merged.reason, "shard 2/3 is missing");
  EXPECT_EQ(merged.summary.status, 2);
  // The second report without its last 10 bytes, which lose its summary line.
  const std::string cut = path("cut.json");
  const std::string second = *read_file(reports[1]);
  write_file(cut, second.substr(0, second.size() - 10));
  merged = merge({reports[0], cut, reports[2]});
  EXPECT_EQ(merged.status, LOMVIK_REFUSED);
  EXPECT_EQ(merged.reason, cut + ": it has no summary line (cut short: the run did not end)");
  // The reason is cut to its buffer, as snprintf cuts it.
  const char* two[] = {reports[0].c_str(), reports[2].c_str()};
  // Six bytes hold "shard" and a NUL.
  char small[6];
  lomvik_summary summary = new_summary();
  EXPECT_EQ(lomvik_merge(two, 2, &summary, small, sizeof small), LOMVIK_REFUSED);
  EXPECT_STREQ(small, "shard");
  // No reports at all, or a null name among them, is refused as an argument error.
  EXPECT_EQ(lomvik_merge(two, 0, &summary, nullptr, 0), LOMVIK_ERROR_ARGUMENT);
  const char* none[] = {nullptr};
  EXPECT_EQ(lomvik_merge(none, 1, &summary, nullptr, 0), LOMVIK_ERROR_ARGUMENT);
  EXPECT_STREQ(lomvik_status_text(LOMVIK_REFUSED), "refused");
}
#ifdef LOMVIK_HAS_STATE
// Built only where the header defines LOMVIK_HAS_STATE.
TEST_F(CApiFiles, AStateAndLimitsAsLomvikCheckTakesThem) {
  const std::string folder = path("tree");
  std::filesystem::create_directories(folder);
  // Two files of 300000 bytes each, one of 'a' and one of 'b'.
  for (const char* name : {"a.bin", "b.bin"}) {
    write_file(folder + "/" + name, std::string(300000, name[0]));
  }
  const char* paths[] = {folder.c_str()};
  lomvik_summary summary = new_summary();
  // Both files are stamped at the defaults first, so the limited checks below pass.
  ASSERT_EQ(lomvik_stamp_tree(paths, 1, nullptr, nullptr, nullptr, &summary), LOMVIK_DONE);
  const std::string state = path("state.db");

  // Wrong: a limit without a state, a state for a stamp, an empty state.
  const struct {
    // stamp chooses the call; each case is refused and none may create the state file.
    bool stamp;
    lomvik_tree_options options;
  } wrong[] = {
      {false, tree_options([](auto& options) { options.max_bytes = 1; })},
      {false, tree_options([](auto& options) { options.max_duration = 1; })},
      {false, tree_options([](auto& options) { options.forget_missing = 1; })},
      {true, tree_options([&](auto& options) { options.state = state.c_str(); })},
      {false, tree_options([](auto& options) { options.state = ""; })},
  };
  for (const auto& c : wrong) {
    EXPECT_EQ(c.stamp ? lomvik_stamp_tree(paths, 1, &c.options, nullptr, nullptr, &summary)
                      : lomvik_check_tree(paths, 1, &c.options, nullptr, nullptr, &summary),
              LOMVIK_ERROR_ARGUMENT)
        << &c - wrong;
  }
  EXPECT_FALSE(std::filesystem::exists(state));

  // Two blocks of 256 KiB a run: the first file, then the second, then a new cycle.
  const lomvik_tree_options limited = tree_options([&](auto& options) {
    options.state = state.c_str();
    options.max_bytes = 300000;
    options.most_workers = 1;
  });
  const std::uint64_t remaining[] = {1, 0, 1};
  for (const std::uint64_t left : remaining) {
    Seen seen;
    ASSERT_EQ(lomvik_check_tree(paths, 1, &limited, remember, &seen, &summary), LOMVIK_DONE);
    EXPECT_EQ(seen.names.size(), 1U);
    EXPECT_EQ(summary.verified, 1U);
    EXPECT_EQ(summary.remaining, left);
    // The oldest verification time is set once a file has been verified.
    EXPECT_GT(summary.oldest_verified, 0);
    EXPECT_EQ(summary.limit_reached, left != 0 ? 1 : 0);
    EXPECT_EQ(summary.status, 0);
    EXPECT_EQ(summary.state_error, LOMVIK_STATE_OK);
  }

  // A file that is not a state is refused, and left as it was.
  const std::string other = path("other");
  // A file that is not a state: the check returns LOMVIK_ERROR_STATE, checks no file and reports
  // status 2, and the file's bytes are left as they were.
  write_file(other, "not a state");
  const lomvik_tree_options refused =
      tree_options([&](auto& options) { options.state = other.c_str(); });
  EXPECT_EQ(lomvik_check_tree(paths, 1, &refused, nullptr, nullptr, &summary), LOMVIK_ERROR_STATE);
  EXPECT_EQ(summary.state_error, LOMVIK_STATE_FOREIGN);
  EXPECT_EQ(summary.status, 2);
  EXPECT_EQ(summary.files, 0U);
  EXPECT_EQ(read_file(other), std::optional<std::string>("not a state"));
  EXPECT_STREQ(lomvik_status_text(LOMVIK_ERROR_STATE), "the state file cannot be used");
}
#endif

// Four threads each run 20 rounds of a streamed CRC and a check of one shared stamped file; any
// mismatch is counted in the thread's own element of wrong, so no two threads write the same int.
TEST_F(CApiFiles, ThreadsShareTheLibrary) {
  const std::string data = path("shared.bin");
  write_file(data, std::string(100000, 'x'));
  lomvik_result stamped = new_result();
  // Stamped before the threads start, so each check should pass with this data CRC.
  ASSERT_EQ(lomvik_stamp(data.c_str(), nullptr, &stamped), LOMVIK_DONE);
  std::vector<unsigned char> bytes(70000);
  // A pattern of i xor (i >> 8), cut to a byte.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i ^ (i >> 8));
  const lomvik_crc_value expected = lomvik_crc(0, bytes.data(), bytes.size());
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        lomvik_crc_state state;
        lomvik_crc_init(&state);
        // 70000 bytes in ten updates of 7000, the last ending exactly at the end of the buffer.
        for (std::size_t at = 0; at < bytes.size(); at += 7000) {
          lomvik_crc_update(&state, bytes.data() + at, 7000);
        }
        lomvik_result result = new_result();
        // A nonzero check status, an outcome other than ok, or a data CRC other than the stamped
        // one all count as wrong.
        if (lomvik_crc_final(&state) != expected || lomvik_check(data.c_str(), &result) != 0 ||
            result.outcome != LOMVIK_OUTCOME_OK || result.data_crc != stamped.data_crc) {
          ++wrong[t];
        }
      }
    });
  }
  // Each thread is joined before wrong is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
