/*
 * Collects Qt log messages of one category for tests: the constructor installs a static handler
 * and keeps the earlier one, which the destructor puts back. A mutex guards the shared category
 * and message list.
 */
#include "tests/account/AccountTestSupport.h"

#include <cstring>

namespace velmora::test {

namespace {
std::mutex captureLock;
const char *capturedCategory = nullptr;
QStringList captured;
} // namespace

LogCapture::LogCapture(const char *category)
{
    std::lock_guard lock(captureLock);
    capturedCategory = category;
    captured.clear();
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    std::lock_guard lock(captureLock);
    capturedCategory = nullptr;
}

QStringList LogCapture::messages() const
{
    std::lock_guard lock(captureLock);
    return captured;
}

void LogCapture::handler(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    std::lock_guard lock(captureLock);
    // Categories are compared by text, not by pointer. Messages of any other category are dropped,
    // not passed on to the earlier handler.
    if (capturedCategory && context.category && std::strcmp(context.category, capturedCategory) == 0)
        captured << message;
}

} // namespace velmora::test
