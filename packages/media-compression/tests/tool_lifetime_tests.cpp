// How long a tool lives, with real children: it dies with the application
// that started it, its group goes with a run left by any way, stopping it
// ends as soon as its group is gone, and what it put into its temporary
// folder goes with the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "media_compression/pdf_compression_command_runner.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/process_pipe_pair.hpp"
#include "media_compression/spawned_pdf_process.hpp"
#include "media_compression/tool_temporary_folder.hpp"
#include "support/uuid.hpp"
#include "support/unique_fd.hpp"
#include "tool_fixture.hpp"

namespace media_compression {
namespace {

using namespace std::chrono_literals;
using testing::childCommand;
using testing::Json;

const SystemPDFCompressionCommandRunner kRunner;

// The fake tool's log once it has written it: the tool runs. The bound is
// for a tool that never starts; a busy machine may take long to start one.
Json logOnceWritten(const std::string& path) {
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        const std::string text = support::testing::readFile(path);
        if (text.ends_with("}\n")) return Json::parse(text);
        std::this_thread::sleep_for(10ms);
    }
    return nullptr;
}

// Gone, or only a zombie left for whoever inherited it to reap; the bound
// is for one that stays.
bool processGone(pid_t pid) {
    for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        const std::string stat = support::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
        if (stat.find(") Z") != std::string::npos || stat.find(") X") != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ToolLifetime, AToolDiesWithTheApplicationThatStartedIt) {
    support::testing::TemporaryFolder folder;
    const std::string log = folder / "log.json";
    const pid_t application = ::fork();
    if (application == 0) {
        // The application: runs a long tool and is killed meanwhile.
        try {
            kRunner.run(childCommand({{"log", log}, {"sleepSeconds", 60}}, folder.path(), 120));
        } catch (...) {
        }
        ::_exit(0);
    }
    const Json logged = logOnceWritten(log);
    ASSERT_FALSE(logged.is_null());
    const auto tool = logged["pid"].get<pid_t>();
    EXPECT_EQ(::kill(tool, 0), 0);
    ::kill(application, SIGKILL);
    ::waitpid(application, nullptr, 0);
    EXPECT_TRUE(processGone(tool)) << "the tool " << tool << " outlived the application";
}

TEST(ToolLifetime, StoppingEndsAsSoonAsTheGroupIsGone) {
    // Tools that die on the first SIGTERM: the run ends at its deadline
    // plus the first 0.1 s after SIGTERM, not after the second the stop
    // grants a group that outlives it. Only that second is what the bound
    // tells apart: a stop that waits it out ends 1.1 s or more after the
    // deadline, a busy machine delays a sound one by tenths.
    const Json cases[] = {
        {{"sleepSeconds", 60}},
        {{"sleepSeconds", 60}, {"groupMember", {{"seconds", 60}}}},
    };
    support::testing::TemporaryFolder folder;
    constexpr double kTimeout = 0.5;
    for (const auto& behaviour : cases) {
        SCOPED_TRACE(behaviour.dump());
        const auto start = std::chrono::steady_clock::now();
        try {
            kRunner.run(childCommand(behaviour, folder.path(), kTimeout));
            ADD_FAILURE() << "the tool finished";
        } catch (const PDFCompressionProcessorError& error) {
            EXPECT_EQ(error.errorCase(), PDFCompressionProcessorError::Case::processTimedOut);
        }
        EXPECT_LT(testing::secondsSince(start), kTimeout + 1.0);
    }
}

TEST(ToolLifetime, AProcessLeftWithoutItsEndTakesItsGroupAlong) {
    support::testing::TemporaryFolder folder;
    const std::string log = folder / "log.json";
    pid_t group = 0;
    {
        ProcessPipePair pipes;
        SpawnedPDFProcess process;
        process.spawn(childCommand({{"log", log}, {"groupMember", {{"seconds", 60}, {"ignoreTerm", true}}},
                                    {"sleepSeconds", 60}},
                                   folder.path()),
                      pipes);
        group = process.pid;
        // The bound is for a member that never starts; a busy machine may
        // take long to start one.
        for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            const auto members = processGroupMembers(group);
            if (members && members->size() == 2) break;
            std::this_thread::sleep_for(10ms);
        }
        const auto members = processGroupMembers(group);
        ASSERT_TRUE(members);
        ASSERT_EQ(members->size(), 2U);
        // Left as an exception between start and end would leave it.
    }
    EXPECT_TRUE(testing::groupGone(group));
}

TEST(ToolLifetime, WhatAToolLeavesInItsTemporaryFolderGoesWithTheRun) {
    support::testing::TemporaryFolder folder;
    const std::string temporary = folder / "tmp";
    std::filesystem::create_directory(temporary);
    const std::string prefix(ToolTemporaryFolder::kPrefix);
    // A folder whose run was killed (no lock held), one of a run still
    // going (locked), and a folder of another name.
    const std::string abandoned = temporary + "/" + prefix + support::UUID::random().text();
    const std::string held = temporary + "/" + prefix + support::UUID::random().text();
    std::filesystem::create_directory(abandoned);
    std::filesystem::create_directory(held);
    std::filesystem::create_directory(temporary + "/" + prefix + "other");
    support::testing::writeFile(abandoned + "/gs_Aiw9HT", "scratch");
    support::testing::writeFile(held + "/gs_BNg1V4", "scratch");
    const support::UniqueFd lock(::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);

    const std::string log = folder / "log.json";
    struct Case {
        const char* name;
        Json behaviour;
        double timeout;
    };
    const Case cases[] = {
        {"finished", {{"log", log}, {"temporaryFile", "gs_vDMilM"}}, 30},
        {"stopped at its deadline", {{"log", log}, {"temporaryFile", "gs_vDMilM"}, {"sleepSeconds", 60}}, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PDFCompressionCommand command = childCommand(c.behaviour, folder.path(), c.timeout);
        command.environment["TMPDIR"] = temporary;
        try {
            kRunner.run(command);
        } catch (const PDFCompressionProcessorError& error) {
            EXPECT_EQ(error.errorCase(), PDFCompressionProcessorError::Case::processTimedOut);
        }
        std::string given;
        const Json logged = testing::readLog(log);
        for (const auto& entry : logged["environment"])
            if (entry.get<std::string>().starts_with("TMPDIR=")) given = entry.get<std::string>().substr(7);
        EXPECT_TRUE(given.starts_with(temporary + "/" + prefix)) << logged.dump();
        EXPECT_FALSE(std::filesystem::exists(given));
        EXPECT_EQ(entries(temporary), (std::vector<std::string>{std::filesystem::path(held).filename(),
                                                                prefix + "other"}));
        EXPECT_TRUE(std::filesystem::exists(held + "/gs_BNg1V4"));
    }
}

}  // namespace
}  // namespace media_compression
