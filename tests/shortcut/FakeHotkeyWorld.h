/*
 * Fakes the application model that HotkeyController reads and drives. dependencies() hands out
 * callbacks that read and write this object's public fields. A test sets sign-in, phase and start
 * outcome, runs the controller, then inspects calls for the order of restore, start and stop, and
 * inspects milestones, beeps and the notice's posts for side effects. holdStarts and releaseStarts
 * suspend start calls, so a test can land a second release while a start is still under way.
 */
#pragma once

#include "VelmoraCaptureCore/app/HotkeyController.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <memory>
#include <vector>

namespace velmora::test {

struct RecordedMilestone
{
    QString category;
    QString message;
    QMap<QString, QString> data;
    bool operator==(const RecordedMilestone &) const = default;
};

// Every controller milestone in these tests has the category "hotkey"; this builds the expected
// value.
inline RecordedMilestone hotkeyMilestone(const char *message, QMap<QString, QString> data = {})
{
    return { QStringLiteral("hotkey"), QString::fromLatin1(message), std::move(data) };
}

// A single-entry data map under the key "reason", as the controller's refusal and failure
// milestones carry.
inline QMap<QString, QString> reason(const QString &text)
{
    return { { QStringLiteral("reason"), text } };
}

/// A notice that records what it was asked to post and answers as the test says.
class FakeNotice final : public ShortcutNoticePosting
{
public:
    // The value post returns, so a test can act out a notice the desktop refused.
    bool accepts = true;
    std::vector<std::pair<QString, QString>> posts;

    // The post is recorded before answering, so a refused notice is still counted in posts.
    QCoro::Task<bool> post(QString title, QString body) override
    {
        posts.emplace_back(title, body);
        co_return accepts;
    }
};

/// The application model's side of a release, as a test sets it: sign-in, the recorder's phase, a
/// start that succeeds, fails or ends mixing, and a gate that holds a start until the test opens it.
class FakeHotkeyWorld
{
public:
    // captures leaves the phase at capturing and mixes leaves it at mixing. fails keeps the phase
    // and sets fault to faultOnFailure.
    enum class StartOutcome { captures, fails, mixes };

    bool signedIn = true;
    bool starting = false;
    Recorder::State::Case phase = Recorder::State::Case::idle;
    StartOutcome startOutcome = StartOutcome::captures;
    std::optional<QString> fault;
    /// The fault a failing start leaves.
    std::optional<QString> faultOnFailure;
    QStringList calls;
    int beeps = 0;
    std::vector<RecordedMilestone> milestones;
    std::shared_ptr<FakeNotice> notice = std::make_shared<FakeNotice>();

    // The gate is a started QPromise. Each start awaits its future until releaseStarts finishes
    // it. Calling this again replaces the gate.
    void holdStarts()
    {
        m_gate = std::make_shared<QPromise<void>>();
        m_gate->start();
    }
    // Finishing resumes every suspended start. Resetting lets later starts run straight through.
    // If no gate is held, this does nothing.
    void releaseStarts()
    {
        if (m_gate)
            m_gate->finish();
        m_gate.reset();
    }

    // The callbacks capture this, so this object must outlive every call the controller makes
    // through them. The notice is shared instead, so it can outlive both.
    HotkeyController::Dependencies dependencies()
    {
        HotkeyController::Dependencies d;
        d.restoreSession = [this] { return restore(); };
        d.isSignedIn = [this] { return signedIn; };
        d.isStarting = [this] { return starting; };
        d.phase = [this] { return phase; };
        d.startVisit = [this](CaptureMode mode) { return start(mode); };
        d.stopVisit = [this] { return stop(); };
        d.captureFault = [this] { return fault; };
        d.notice = notice;
        d.beep = [this] { ++beeps; };
        d.milestone = [this](const QString &category, const QString &message, const QMap<QString, QString> &data) {
            milestones.push_back({ category, message, data });
        };
        return d;
    }

private:
    QCoro::Task<> restore()
    {
        calls << QStringLiteral("restore");
        co_return;
    }
    QCoro::Task<> start(CaptureMode mode)
    {
        calls << (mode == CaptureMode::visit ? QStringLiteral("startVisit") : QStringLiteral("startDictation"));
        // starting stays true while the gate holds, so a second release that asks isStarting sees
        // a start in progress.
        starting = true;
        // Copies the shared pointer, so a releaseStarts that resets m_gate does not destroy the
        // promise being awaited.
        if (auto gate = m_gate)
            co_await gate->future();
        starting = false;
        switch (startOutcome) {
        case StartOutcome::captures:
            phase = Recorder::State::Case::capturing;
            break;
        case StartOutcome::mixes:
            phase = Recorder::State::Case::mixing;
            break;
        case StartOutcome::fails:
            // faultOnFailure may be nullopt, which gives a start that fails with no fault to
            // report.
            fault = faultOnFailure;
            break;
        }
    }
    QCoro::Task<> stop()
    {
        calls << QStringLiteral("stopVisit");
        phase = Recorder::State::Case::idle;
        co_return;
    }

    std::shared_ptr<QPromise<void>> m_gate;
};

} // namespace velmora::test
