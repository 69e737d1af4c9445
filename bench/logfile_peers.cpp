// SPDX-License-Identifier: MIT
#include "logfile_peers.h"

#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#include "logfile_check.h"

namespace tavo::bench {

namespace {

// Built after fork in each worker, so no logger thread or lock state
// crosses a fork. Tearing the runtime down can wait forever on its thread
// pool in a forked worker, and nothing is left to flush.
log4cplus::Initializer *g_appenderRuntime = nullptr;
// Null until RollingAppenderInit points it at its static logger; RollingAppenderLog dereferences
// it unchecked, so the init must come first.
log4cplus::Logger *g_appenderLogger = nullptr;

std::shared_ptr<spdlog::logger> g_sinkLogger;

}  // namespace

// Meant for one call per process: getInstance returns the same "bench" logger each time, so a
// second call would attach a second appender and write every line twice.
bool RollingAppenderInit(const char *path, const char *lockPath, uint64_t maxSize, uint64_t keep) {
    g_appenderRuntime = new log4cplus::Initializer;
    log4cplus::helpers::Properties props;
    props.setProperty(LOG4CPLUS_TEXT("File"), path);
    props.setProperty(LOG4CPLUS_TEXT("MaxFileSize"), std::to_string(maxSize));
    props.setProperty(LOG4CPLUS_TEXT("MaxBackupIndex"), std::to_string(keep));
    props.setProperty(LOG4CPLUS_TEXT("ImmediateFlush"), LOG4CPLUS_TEXT("true"));
    props.setProperty(LOG4CPLUS_TEXT("Append"), LOG4CPLUS_TEXT("true"));
    props.setProperty(LOG4CPLUS_TEXT("UseLockFile"), LOG4CPLUS_TEXT("true"));
    props.setProperty(LOG4CPLUS_TEXT("LockFile"), lockPath);
    log4cplus::SharedAppenderPtr appender(new log4cplus::RollingFileAppender(props));
    // %D gives local time, as the floor's localtime_r does, where %d would give UTC; %p prints
    // INFO in capitals.
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>(
        LOG4CPLUS_TEXT("[%D{%Y-%m-%d-%H:%M:%S}] [%p] [VORTAN] [%m]%n")));
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("bench"));
    // Otherwise each event would also go to the root logger's appenders.
    logger.setAdditivity(false);
    logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    logger.addAppender(appender);
    g_appenderLogger = &logger;
    return true;
}

void RollingAppenderLog(int id) {
    LOG4CPLUS_INFO_FMT(*g_appenderLogger, kMessageFormat, id);
}

bool RotatingSinkInit(const char *path, uint64_t maxSize, uint64_t keep) {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        path, static_cast<size_t>(maxSize), static_cast<size_t>(keep));
    // Constructed directly, so it is not in spdlog's registry and this pointer keeps it alive.
    g_sinkLogger = std::make_shared<spdlog::logger>("bench", std::move(sink));
    // INFO is literal because spdlog's %l would print it in lower case.
    g_sinkLogger->set_pattern("[%Y-%m-%d-%H:%M:%S] [INFO] [VORTAN] [%v]");
    g_sinkLogger->set_level(spdlog::level::info);
    // Without this, lines could sit in the stdio buffer and be lost at _exit.
    g_sinkLogger->flush_on(spdlog::level::info);
    return true;
}

void RotatingSinkLog(int id) {
    // spdlog takes {} rather than %d, so kMessageFormat can't be used here; the shared macros keep
    // the text identical, and id 7 yields "carrying id 7 to audit".
    g_sinkLogger->info(TAVO_BENCH_MSG_HEAD "{}" TAVO_BENCH_MSG_TAIL, id);
}

}  // namespace tavo::bench
