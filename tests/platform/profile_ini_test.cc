#include "platform/profile_ini.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile_text.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

struct LookupCase {
  const char* text;
  const char* section;
  const char* key;
  std::optional<std::string> value;
};

TEST(FindProfileValueTest, LooksUpLikeWindows) {
  const LookupCase cases[] = {
      {"[StartMem]\r\nInfo=a,b\r\n", "StartMem", "Info", "a,b"},
      {"[startmem]\nINFO=x\n", "StartMem", "Info", "x"},
      {"  [ StartMem ]  \n  Info  =  spaced value  \n", "StartMem", "Info", "spaced value"},
      {"[s]\nk=\"quoted value\"\n", "s", "k", "quoted value"},
      {"[s]\nk='x'\n", "s", "k", "x"},
      {"[s]\nk=\"unbalanced\n", "s", "k", "\"unbalanced"},
      {"[s]\nk=a=b\n", "s", "k", "a=b"},
      {"[s]\nk=\n", "s", "k", ""},
      {"[s]\nk=first\nk=second\n[s]\nk=third\n", "s", "k", "first"},
      {"k=outside\n[s]\n", "s", "k", std::nullopt},
      {"[s]\n[t]\nk=v\n", "s", "k", std::nullopt},
      {"[s]\ngarbage line\n\x01\x02\n[broken\nk=v", "s", "k", "v"},
      {"\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", "v"},
      {"[s]\n;k=comment\n", "s", "k", std::nullopt},
      {"[s]\nkey=v\n", "s", "ke", std::nullopt},
      {"", "s", "k", std::nullopt},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(FindProfileValue(c.text, c.section, c.key), c.value) << "[" << c.text << "]";
  }
}

struct EditCase {
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// Every byte outside the one changed or added line stays as it was.
TEST(SetProfileValueTest, ChangesOnlyWhatItMust) {
  const EditCase cases[] = {
      {"", "StartMem", "Info", "v", "[StartMem]\r\nInfo=v\r\n"},
      {"[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
      {"[a]\nx=1", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
      {"[A]\r\n X = old \r\n; note\r\n", "a", "x", "new", "[A]\r\n X =new\r\n; note\r\n"},
      {"[a]\nx=1\n\n[b]\ny=2\n", "a", "k", "v", "[a]\nx=1\nk=v\n\n[b]\ny=2\n"},
      {"[a]\n\n[b]\n", "a", "k", "v", "[a]\nk=v\n\n[b]\n"},
      {"[a]\nx=1", "a", "k", "v", "[a]\nx=1\nk=v\n"},
      {"[a]\n\x01junk\nx=1\n", "a", "x", "2", "[a]\n\x01junk\nx=2\n"},
      {"[a]\nx=\n", "a", "x", "v", "[a]\nx=v\n"},
      {"[a]\r\nx=1\r", "a", "x", "2", "[a]\r\nx=2\r"},
  };
  for (const EditCase& c : cases) {
    EXPECT_EQ(SetProfileValue(c.before, c.section, c.key, c.value), c.after)
        << "[" << c.before << "]";
  }
}

TEST(IsStorableProfileEntryTest, RefusesWhatWouldChangeTheFileStructure) {
  EXPECT_TRUE(IsStorableProfileEntry("StartMem", "Info", "dwMemoryLoad=0,ullTotalPhys=0"));
  EXPECT_FALSE(IsStorableProfileEntry("s", "k", "v\r\n[Other]\r\nevil=1"));
  EXPECT_FALSE(IsStorableProfileEntry("s", "k\n", "v"));
  EXPECT_FALSE(IsStorableProfileEntry("s]x", "k", "v"));
  EXPECT_FALSE(IsStorableProfileEntry("s", "k=j", "v"));
  EXPECT_FALSE(IsStorableProfileEntry("s", " [k]", "v"));  // would read as a section
  EXPECT_FALSE(IsStorableProfileEntry("s", "[k", "v]"));
  EXPECT_TRUE(IsStorableProfileEntry("s", "k[1]", "v"));
  EXPECT_FALSE(IsStorableProfileEntry(" ", "k", "v"));
  EXPECT_FALSE(IsStorableProfileEntry("s", "", "v"));
  EXPECT_FALSE(IsStorableProfileEntry("s", "k", std::string("a\0b", 3)));
}

TEST(PrivateProfileTest, MissingFileGivesTheDefaultAndWriteCreatesIt) {
  TempDir dir;
  const std::string path = dir.Join("mem.ini");
  EXPECT_EQ(GetPrivateProfileString("StartMem", "Info", "none", path), "none");
  ASSERT_TRUE(WritePrivateProfileString("StartMem", "Info", "值=1", path));
  EXPECT_EQ(GetPrivateProfileString("startmem", "info", "none", path), "值=1");
  ASSERT_TRUE(WritePrivateProfileString("StartMem", "Info", "2", path));
  EXPECT_EQ(ReadFile(path), "[StartMem]\r\nInfo=2\r\n");
}

TEST(PrivateProfileTest, WriteDoesNotCreateFolders) {
  TempDir dir;
  const std::string path = dir.Join("Profiles/mem.ini");
  EXPECT_FALSE(WritePrivateProfileString("StartMem", "Info", "v", path));
  struct stat info;
  EXPECT_NE(::stat(dir.Join("Profiles").c_str(), &info), 0);
}

TEST(PrivateProfileTest, RefusedWriteLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.Join("x.ini");
  ASSERT_TRUE(WriteFile(path, "[s]\nk=v\n"));
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "a\nhack=1", path));
  EXPECT_EQ(ReadFile(path), "[s]\nk=v\n");

  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  if (::access(path.c_str(), W_OK) != 0) {  // root may write anyway
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "new", path));
    EXPECT_EQ(ReadFile(path), "[s]\nk=v\n");
  }
}

// Neither has an end: reading them would wait for a writer, or never stop.
TEST(PrivateProfileTest, PipeOrDeviceInTheFilesPlaceGivesTheDefaultAndTakesNoWrite) {
  TempDir dir;
  const std::string pipe = dir.Join("pipe.ini");
  const std::string device = dir.Join("zero.ini");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
  for (const std::string& path : {pipe, device}) {
    EXPECT_EQ(GetPrivateProfileString("StartMem", "Info", "none", path), "none") << path;
    EXPECT_FALSE(WritePrivateProfileString("StartMem", "Info", "v", path)) << path;
  }
}

// A shorter text cannot overwrite the old in place, so it replaces the file.
TEST(PrivateProfileTest, ReplacementKeepsPermissionsAndLeavesNoTemporaryFiles) {
  TempDir dir;
  const std::string path = dir.Join("x.ini");
  ASSERT_TRUE(WriteFile(path, "[s]\nk=vv\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "w", path));
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadFile(path), "[s]\nk=w\n");
  int entries = 0;
  for (auto it = std::filesystem::directory_iterator(dir.path());
       it != std::filesystem::directory_iterator(); ++it) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Longer than a page, or shorter than the old text: each is written to a new file
// renamed over the old one, which must be made for names near the file-name limit too.
TEST(PrivateProfileTest, FileNamedNearTheLimitTakesEveryWrite) {
  TempDir dir;
  for (size_t nameLength : {8u, 248u, 249u, 255u}) {
    const std::string path = dir.Join(std::string(nameLength - 4, 'p') + ".ini");
    for (const std::string& value : {std::string(5000, 'x'), std::string("short")}) {
      EXPECT_TRUE(WritePrivateProfileString("s", "k", value, path)) << nameLength;
      EXPECT_EQ(GetPrivateProfileString("s", "k", "", path), value) << nameLength;
    }
  }
}

// A write can meet a full file system (here a file-size limit stops it) when it grows
// the text in place past the old end, with its head already written over the old text,
// or when it writes the replacement of a shorter text. Either way the write is refused,
// the file keeps its old text, and no half-written replacement is left beside it.
TEST(PrivateProfileTest, WriteStoppedByAFullDiskLeavesTheOldTextAlone) {
  struct Case {
    const char* name;
    std::string old;
    std::string value;
    rlimit limit;
  };
  const std::string grows = "[peerid]\r\ncomputer=short\r\n[after]\r\nkey=1\r\n";
  const std::string shrinks =
      "[peerid]\r\ncomputer=" + std::string(60, 'l') + "\r\n[after]\r\nkey=1\r\n";
  const Case cases[] = {
      {"grown in place", grows, std::string(40, 'l'), {grows.size() + 8, grows.size() + 8}},
      {"replaced by a shorter text", shrinks, "short", {16, 16}},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TempDir dir;
    const std::string path = dir.Join("pub_store.dat");
    ASSERT_TRUE(WriteFile(path, testCase.old));
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::signal(SIGXFSZ, SIG_IGN);  // the write is then cut short instead of ending the process
      const bool written = ::setrlimit(RLIMIT_FSIZE, &testCase.limit) == 0 &&
                           WritePrivateProfileString("peerid", "computer", testCase.value, path);
      ::_exit(written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write was not refused";
    EXPECT_EQ(ReadFile(path), testCase.old);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"pub_store.dat"});
  }
}

// Each writer process adds its own keys; serialised read-modify-write means none of
// them is lost, however the writes interleave. Each key first gets a longer value,
// then its own: the shorter text replaces the file, and a writer that waited for the
// lock of the file replaced meanwhile must write the new file, not the old one.
TEST(PrivateProfileTest, ConcurrentWriterProcessesKeepEachOthersKeys) {
  TempDir dir;
  const std::string path = dir.Join("shared.ini");
  constexpr int kWriters = 6;
  constexpr int kKeysEach = 25;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int k = 0; k < kKeysEach; ++k) {
        std::string section = "Section" + std::to_string(k % 3);
        std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
        ok = WritePrivateProfileString(section, key, std::string(40, 'p'), path) && ok;
        ok = WritePrivateProfileString(section, key, std::to_string(w * 1000 + k), path) && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeysEach; ++k) {
      std::string section = "Section" + std::to_string(k % 3);
      std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
      EXPECT_EQ(GetPrivateProfileString(section, key, "lost", path), std::to_string(w * 1000 + k))
          << section << "/" << key;
    }
  }
}

// A record rewritten over and over, growing and shrinking in turn (in place and by
// replacement), while another process reads it: every read sees one whole version of
// the file, never the head of one and the tail of another.
TEST(PrivateProfileTest, ReaderNeverSeesAWriteHalfDone) {
  TempDir dir;
  const std::string path = dir.Join("pub_store.dat");
  const std::string shortValue(20, 's');
  const std::string longValue(60, 'l');
  ASSERT_TRUE(WriteFile(path, "[peerid]\r\ncomputer=" + shortValue + "\r\n[after]\r\nkey=1\r\n"));
  constexpr int kRounds = 4000;
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    bool ok = true;
    for (int round = 0; round < kRounds; ++round) {
      ok = WritePrivateProfileString("peerid", "computer", round % 2 ? shortValue : longValue,
                                     path) &&
           ok;
    }
    ::_exit(ok ? 0 : 1);
  }
  int halfDone = 0;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(writer, &status, WNOHANG)) == 0) {
    const std::string value = GetPrivateProfileString("peerid", "computer", "", path);
    const bool whole = (value == shortValue || value == longValue) &&
                       GetPrivateProfileString("after", "key", "", path) == "1";
    halfDone += whole ? 0 : 1;
  }
  ASSERT_EQ(ended, writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(halfDone, 0);
}

}  // namespace
}  // namespace platform
