/*
 * Checks the provider's diagnostic log: the form of its lines, the size limit, silent failure, and
 * recording from several threads. Each test points the caches folder into a scratch folder, calls
 * record, and then reads the log file as plain text. Old content is imitated by a run of the
 * letter x, which can be told from new entries because those start with a digit.
 */
#include "VoxtaneSpeechProvider/ProviderDiagnostics.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ScratchEnvironment.h"
#include "VoxtaneSpeechProvider/Platform/CachesDirectory.h"

namespace fs = std::filesystem;
namespace diagnostics = voxtane::ProviderDiagnostics;

namespace {

// Works out the log path independently of the code under test and reads the file directly, so the
// tests do not rely on the logger to report on itself.
class ProviderDiagnosticsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path().empty());
        environment.set(voxtane::platform::kCachesDirectoryVariable, (scratch.path() / "caches").string());
    }

    fs::path logFile() const { return scratch.path() / "caches" / diagnostics::kLogFileName; }

    // Binary mode keeps each byte as written. A missing file gives an empty string.
    std::string contents() const
    {
        std::ifstream in(logFile(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // Replaces the log with exactly size letters and no line feed, so a following entry starts
    // right at offset size. It creates the folder itself because record may not have run yet.
    void fill(std::size_t size) const
    {
        fs::create_directories(logFile().parent_path());
        std::ofstream(logFile(), std::ios::binary) << std::string(size, 'x');
    }

    ScratchFolder scratch;
    ScopedEnvironment environment;
};

// Groups 1 to 6 hold the date and time, group 7 the message. The dot does not match a line feed,
// so a full match means exactly one entry with its line end.
const std::regex kLine(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) \+0000: (.*)\n)");

TEST_F(ProviderDiagnosticsTest, FirstCallCreatesTheFileWithOneDatedLine)
{
    ASSERT_EQ(diagnostics::logPath(), logFile());
    // The stamp has whole seconds, as time does, so the two readings enclose it even when the test
    // crosses a second.
    const std::time_t before = std::time(nullptr);
    diagnostics::record("Audio unit initialization began");
    const std::time_t after = std::time(nullptr);

    std::smatch parts;
    const std::string text = contents();
    ASSERT_TRUE(std::regex_match(text, parts, kLine)) << text;
    EXPECT_EQ(parts[7], "Audio unit initialization began");
    std::tm stamp{};
    // tm counts years from 1900 and months from 0: the year 2024 is stored as 124, and March as 2.
    stamp.tm_year = std::stoi(parts[1]) - 1900;
    stamp.tm_mon = std::stoi(parts[2]) - 1;
    stamp.tm_mday = std::stoi(parts[3]);
    stamp.tm_hour = std::stoi(parts[4]);
    stamp.tm_min = std::stoi(parts[5]);
    stamp.tm_sec = std::stoi(parts[6]);
    const std::time_t written = timegm(&stamp); // the stamp is UTC
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
}

TEST_F(ProviderDiagnosticsTest, AppendsMessagesAsGivenNeverAsFormats)
{
    // Percent signs, braces and backslashes would be altered or misread if a message were used as
    // a format string.
    const std::string messages[] = {
        "Embedded runtime initialized with 25 languages",
        "Synthesis failed: %s%n%x {} \\ ",
        "first half\nsecond half", // a line feed in a message splits its entry
        "",
        "Synthesis failed: bad \xFF byte",
    };
    for (const auto& message : messages)
        diagnostics::record(message);
    const std::string text = contents();
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> found;
    const std::regex prefix(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000: )");
    while (std::getline(lines, line))
        found.push_back(std::regex_replace(line, prefix, "", std::regex_constants::format_first_only));
    // The lone byte FF is not valid UTF-8 and is written as the replacement character U+FFFD.
    EXPECT_EQ(found, (std::vector<std::string>{messages[0], messages[1], "first half", "second half", "",
                                              "Synthesis failed: bad \uFFFD byte"}));
}

TEST_F(ProviderDiagnosticsTest, EmptiesTheFileOnlyWhenLargerThanTheLimit)
{
    const struct {
        std::size_t size;
        bool emptied;
    } cases[] = {{65535, false}, {65536, false}, {65537, true}, {200000, true}};
    for (const auto& c : cases) {
        fill(c.size);
        diagnostics::record("next");
        const std::string text = contents();
        const std::size_t kept = c.emptied ? 0 : c.size;
        // Something must follow the kept part, or the search and substr below would have no entry
        // to look at.
        ASSERT_GT(text.size(), kept) << c.size;
        // The first character that is not x shows how much old text remains: all of it, or
        // nothing.
        EXPECT_EQ(text.find_first_not_of('x'), kept) << c.size;
        EXPECT_TRUE(std::regex_match(text.substr(kept), kLine)) << c.size;
    }
}

TEST_F(ProviderDiagnosticsTest, UnwritableLogLosesTheLineQuietly)
{
    // The caches folder cannot be made below a regular file.
    std::ofstream(scratch.path() / "plain") << "file";
    environment.set(voxtane::platform::kCachesDirectoryVariable, (scratch.path() / "plain" / "caches").string());
    EXPECT_FALSE(diagnostics::logPath());
    diagnostics::record("lost");

    // A folder in the log file's place can neither be appended to nor replaced.
    environment.set(voxtane::platform::kCachesDirectoryVariable, (scratch.path() / "caches").string());
    fs::create_directories(logFile());
    // A failed write must neither throw nor change what is in the way.
    diagnostics::record("lost too");
    EXPECT_TRUE(fs::is_directory(logFile()));
    EXPECT_TRUE(fs::is_empty(logFile()));
    // The one entry counted is the folder standing in for the log file.
    EXPECT_EQ(std::distance(fs::directory_iterator(logFile().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST_F(ProviderDiagnosticsTest, ThreadsRecordingAtOnceWriteWholeLines)
{
    constexpr int kThreads = 6, kLines = 40;
    // An entry here takes about 244 bytes, so three of them bring 65,000 past 65,536 and the
    // fourth call empties the file. All 240 entries together stay below 59,000 bytes, so the limit
    // is not reached a second time.
    fill(65000); // the threads cross the limit while they write
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    diagnostics::record("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                        std::string(200, 'a' + t));
            });
    }
    const std::string text = contents();
    // Skips old letters if any are left, so that parsing starts at the first entry.
    std::istringstream lines(text.substr(text.find_first_not_of('x')));
    std::string line;
    std::vector<std::vector<int>> numbers(kThreads);
    const std::regex message(R"(thread (\d) line (\d+) ([a-z]+))");
    while (std::getline(lines, line)) {
        std::smatch parts, fields;
        const std::string whole = line + "\n";
        ASSERT_TRUE(std::regex_match(whole, parts, kLine)) << line;
        const std::string text = parts[7];
        ASSERT_TRUE(std::regex_match(text, fields, message)) << line;
        const int thread = std::stoi(fields[1]);
        // A complete run of the thread's own letter shows that no other thread's text got into the
        // line.
        EXPECT_EQ(fields[3], std::string(200, 'a' + thread));
        numbers[thread].push_back(std::stoi(fields[2]));
    }
    // The file is emptied once, early; after that every line of every thread stays, in order.
    for (const auto& seen : numbers) {
        ASSERT_FALSE(seen.empty());
        // Entries written before the emptying are lost, so a thread's numbers may start above 0.
        // From there they must rise by one up to the last, 39.
        EXPECT_EQ(seen.back(), kLines - 1);
        for (std::size_t i = 1; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], seen[i - 1] + 1);
    }
}

} // namespace
