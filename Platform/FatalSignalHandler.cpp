/*
 * Records fatal signals into a file prepared in advance. install() opens the record file and
 * builds a fixed header: release, environment, session, and one line per loaded module with its
 * address, size and build id. It then warms up backtrace(), sets up an alternate signal stack and
 * installs handle() for SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL. At signal time handle() uses
 * only write(), hand-made number formatting and globals filled earlier; it then restores the
 * default action and re-raises. setUser() double-buffers the user identifier, and uninstall()
 * restores the previous handlers and deletes a record that stayed empty.
 */
#include "Platform/FatalSignalHandler.h"

#include "Platform/Log.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr int fatalSignals[] = { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL };
constexpr int signalCount = int(sizeof(fatalSignals) / sizeof(fatalSignals[0]));
// At most 64 return addresses are recorded per crash, and a user identifier is cut to 128 bytes.
constexpr int maxFrames = 64;
constexpr size_t userCapacity = 128;
// Room for a stack overflow's handler; the default signal stack size is too small for backtrace().
constexpr size_t alternateStackSize = 64 * 1024;

// All of the handler's state, prepared before any signal can arrive.
int g_fd = -1;
// Owns the header bytes. g_fixedData and g_fixedLength copy its pointer and size, so the handler
// reads plain values and calls no QByteArray member.
QByteArray *g_fixed = nullptr;
const char *g_fixedData = nullptr;
size_t g_fixedLength = 0;
// setUser fills the buffer that g_userIndex does not select, then flips the index, so the handler
// always reads a finished buffer.
char g_user[2][userCapacity];
size_t g_userLength[2];
std::atomic<int> g_userIndex { 0 };
void *g_frames[maxFrames];
// The dispositions found at install time, which uninstall puts back.
struct sigaction g_previous[signalCount];
std::atomic<bool> g_installed { false };
// Set by the first signal to arrive. A later signal, such as a fault inside the handler, skips the
// writing and takes the default action.
std::atomic<bool> g_handling { false };
void *g_alternateStack = nullptr;
QByteArray *g_recordPath = nullptr;
std::mutex g_userLock;

// Answers nothing: an error or a zero-byte write simply stops the output, while EINTR is retried.
void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= size_t(n);
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, strlen(text));
}

// A hand-rolled formatter: printf and friends are not async-signal-safe.
void writeNumber(int fd, unsigned long long value, unsigned base)
{
    // Digits fill the buffer from its end backwards; 255 in base 16 becomes "ff", and the do loop
    // writes "0" for zero. 32 characters hold any 64-bit value in base 10 (20 digits) or base 16.
    char digits[32];
    int i = int(sizeof(digits));
    do {
        const unsigned digit = unsigned(value % base);
        digits[--i] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value > 0 && i > 0);
    writeAll(fd, digits + i, sizeof(digits) - size_t(i));
}

void writeSigned(int fd, long long value)
{
    if (value < 0) {
        writeAll(fd, "-", 1);
        // Negating in unsigned arithmetic avoids overflow for the most negative value. For -1 this
        // writes "-" and then "1".
        writeNumber(fd, 0ULL - static_cast<unsigned long long>(value), 10);
    } else {
        writeNumber(fd, static_cast<unsigned long long>(value), 10);
    }
}

void writeLine(int fd, const char *name, unsigned long long value, unsigned base)
{
    writeText(fd, name);
    // Hexadecimal values get a 0x prefix, so writeLine(fd, "pc ", 4096, 16) writes "pc 0x1000\n".
    if (base == 16)
        writeText(fd, "0x");
    writeNumber(fd, value, base);
    writeText(fd, "\n");
}

unsigned long long faultingAddress(void *context)
{
    // Only x86-64 and AArch64 contexts give a program counter. Elsewhere the answer is 0, which
    // writes no pc line and leaves the frame search below without a match.
    if (!context)
        return 0;
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<unsigned long long>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void resetAndRaise(int signal)
{
    struct sigaction fallback;
    memset(&fallback, 0, sizeof(fallback));
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    // The default action is restored before raising, so the re-raised signal does not enter
    // handle() again.
    sigaction(signal, &fallback, nullptr);
    // The signal stays blocked until the handler returns; then the default action ends the process (a
    // hardware fault also re-executes the faulting instruction).
    raise(signal);
}

void handle(int signal, siginfo_t *info, void *context)
{
    // exchange also lets exactly one of several threads that fault at once write the record; the
    // others go straight to the default action.
    if (g_handling.exchange(true)) {
        resetAndRaise(signal);
        return;
    }
    const int fd = g_fd;
    if (fd >= 0) {
        // The record is the prepared header, then one "key value" line per fact, then a closing
        // "end" line.
        writeAll(fd, g_fixedData, g_fixedLength);
        writeLine(fd, "signal ", unsigned(signal), 10);
        if (info) {
            writeText(fd, "code ");
            writeSigned(fd, info->si_code);
            writeText(fd, "\n");
            // For SIGSEGV and SIGBUS this is the memory address that faulted; for SIGILL and
            // SIGFPE it is the instruction's address.
            writeLine(fd, "address ", reinterpret_cast<uintptr_t>(info->si_addr), 16);
        }
        writeLine(fd, "pid ", static_cast<unsigned long long>(getpid()), 10);
        writeLine(fd, "thread ", static_cast<unsigned long long>(syscall(SYS_gettid)), 10);
        struct timespec now;
        // tv_sec 10 and tv_nsec 250000000 give "time_ms 10250".
        if (clock_gettime(CLOCK_REALTIME, &now) == 0)
            writeLine(fd, "time_ms ",
                static_cast<unsigned long long>(now.tv_sec) * 1000ULL
                    + static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL,
                10);
        // The index is loaded once, so the length and the bytes come from the same buffer.
        const int userIndex = g_userIndex.load();
        if (g_userLength[userIndex] > 0) {
            writeText(fd, "user ");
            writeAll(fd, g_user[userIndex], g_userLength[userIndex]);
            writeText(fd, "\n");
        }
        const unsigned long long pc = faultingAddress(context);
        if (pc)
            writeLine(fd, "pc ", pc, 16);
        const int count = backtrace(g_frames, maxFrames);
        // The first frames are this handler and the signal trampoline: start at the faulting instruction
        // when the unwinder found it.
        int first = 0;
        // With frames [handler, trampoline, pc, caller], the match at index 2 starts the output
        // there. Without any match, every frame is written from index 0.
        for (int i = 0; i < count; ++i) {
            if (reinterpret_cast<unsigned long long>(g_frames[i]) == pc) {
                first = i;
                break;
            }
        }
        for (int i = first; i < count; ++i)
            writeLine(fd, "frame ", reinterpret_cast<uintptr_t>(g_frames[i]), 16);
        writeText(fd, "end\n");
        // fsync pushes the record to disk before the signal ends the process.
        fsync(fd);
    }
    resetAndRaise(signal);
}

QByteArray oneLine(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // "a\nb" becomes "a b", so a value cannot break the one-line-per-field format.
    bytes.replace('\n', ' ').replace('\r', ' ');
    return bytes;
}

QString buildID(const dl_phdr_info *info)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        // Notes are read from memory at the load bias plus the segment's address. Each note is a
        // 12-byte header, then a name and a descriptor, each padded to 4 bytes; with n_namesz 4
        // the descriptor starts 16 bytes past cursor.
        const char *cursor = reinterpret_cast<const char *>(info->dlpi_addr + header.p_vaddr);
        const char *end = cursor + header.p_memsz;
        while (cursor + sizeof(ElfW(Nhdr)) <= end) {
            const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(cursor);
            const char *name = cursor + sizeof(ElfW(Nhdr));
            const char *desc = name + ((note->n_namesz + 3) & ~3u);
            // A descriptor that would run past the segment ends the scan of that segment.
            if (desc + note->n_descsz > end)
                break;
            // The answer is the descriptor bytes in hex, so 20 bytes give 40 characters.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0)
                return QString::fromLatin1(QByteArray(desc, int(note->n_descsz)).toHex());
            cursor = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return {};
}

int collectImage(dl_phdr_info *info, size_t, void *data)
{
    auto *images = static_cast<QList<CrashReport::Image> *>(data);
    // An image spans from its lowest PT_LOAD address to its highest end. Segments at 0x0 (size
    // 0x1000) and 0x2000 (size 0x500) give size 0x2500, placed at dlpi_addr.
    ElfW(Addr) low = ~ElfW(Addr)(0);
    ElfW(Addr) high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        low = std::min(low, header.p_vaddr);
        high = std::max(high, header.p_vaddr + header.p_memsz);
    }
    // An object without load segments is skipped. Returning 0 keeps dl_iterate_phdr going.
    if (high <= low)
        return 0;
    QString path = QFile::decodeName(info->dlpi_name);
    // The main program has an empty dlpi_name, so its path is read from /proc/self/exe.
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString name = QFileInfo(path).fileName();
    // The vDSO is supplied by the kernel and has no file on disk, so it is left out.
    if (name.isEmpty() || name.startsWith(QLatin1String("linux-vdso")))
        return 0;
    images->append({ quint64(info->dlpi_addr + low), quint64(high - low), name, buildID(info) });
    return 0;
}

} // namespace

QList<CrashReport::Image> FatalSignalHandler::loadedImages()
{
    QList<CrashReport::Image> images;
    dl_iterate_phdr(&collectImage, &images);
    return images;
}

bool FatalSignalHandler::install(const QString &recordPath, const Context &context)
{
    // Installing again first restores the previous handlers and closes the earlier record file.
    uninstall();

    const QByteArray path = QFile::encodeName(recordPath);
    // O_TRUNC empties a leftover file at this path. The file stays empty until a signal arrives,
    // and uninstall uses that to decide whether to delete it.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qCWarning(lcCrashReporting) << "Cannot prepare the crash record:" << strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600);

    // The header is built here, where allocating is allowed, so the handler only copies bytes.
    auto *fixed = new QByteArray("velmora-crash-record 1\n");
    *fixed += "release " + oneLine(context.release) + '\n';
    *fixed += "environment " + oneLine(context.environment) + '\n';
    *fixed += "session " + oneLine(context.sessionID) + '\n';
    for (const CrashReport::Image &image : loadedImages())
        *fixed += "image 0x" + QByteArray::number(image.address, 16) + " 0x" + QByteArray::number(image.size, 16) + ' '
            + (image.buildID.isEmpty() ? QByteArray("-") : image.buildID.toLatin1()) + ' ' + oneLine(image.fileName)
            + '\n';

    // backtrace() loads the unwinder on first use, which allocates: do that now, not in the handler.
    backtrace(g_frames, maxFrames);

    // An alternate stack is set up only when the calling thread has none (SS_DISABLE); sigaltstack
    // applies to that thread alone. An existing stack is kept, and a stack allocated here stays
    // for the whole process.
    if (!g_alternateStack) {
        stack_t current;
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
            g_alternateStack = malloc(alternateStackSize);
            stack_t stack;
            stack.ss_sp = g_alternateStack;
            stack.ss_size = alternateStackSize;
            stack.ss_flags = 0;
            sigaltstack(&stack, nullptr);
        }
    }

    // The globals are filled before sigaction, so a signal never finds them half set. g_handling
    // is reset so that a reinstall can record again.
    g_fixed = fixed;
    g_fixedData = fixed->constData();
    g_fixedLength = size_t(fixed->size());
    g_recordPath = new QByteArray(path);
    g_fd = fd;
    g_handling = false;

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = &handle;
    // SA_ONSTACK runs the handler on the alternate stack, so even a stack overflow leaves room.
    // SA_SIGINFO supplies the siginfo and the context that faultingAddress reads.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < signalCount; ++i)
        sigaction(fatalSignals[i], &action, &g_previous[i]);
    g_installed = true;
    return true;
}

void FatalSignalHandler::setUser(const QString &identifier)
{
    // The lock orders concurrent setUser calls. The handler never takes it and reads only the
    // index.
    std::lock_guard guard(g_userLock);
    const QByteArray bytes = oneLine(identifier).left(int(userCapacity));
    // Fill the buffer the handler is not reading, then switch to it.
    const int next = 1 - g_userIndex.load();
    memcpy(g_user[next], bytes.constData(), size_t(bytes.size()));
    g_userLength[next] = size_t(bytes.size());
    g_userIndex.store(next);
}

void FatalSignalHandler::uninstall()
{
    // exchange makes uninstall idempotent: a second call returns at once.
    if (!g_installed.exchange(false))
        return;
    for (int i = 0; i < signalCount; ++i)
        sigaction(fatalSignals[i], &g_previous[i], nullptr);
    const int fd = std::exchange(g_fd, -1);
    struct stat status;
    // A size of zero means no signal was recorded, so the file is removed; a filled record stays
    // on disk.
    const bool empty = ::fstat(fd, &status) == 0 && status.st_size == 0;
    ::close(fd);
    if (empty && g_recordPath)
        ::unlink(g_recordPath->constData());
    delete std::exchange(g_recordPath, nullptr);
    // The copied pointer and length are cleared before the QByteArray they point into is deleted.
    g_fixedData = nullptr;
    g_fixedLength = 0;
    delete std::exchange(g_fixed, nullptr);
}

bool FatalSignalHandler::isInstalled()
{
    return g_installed;
}

} // namespace velmora
