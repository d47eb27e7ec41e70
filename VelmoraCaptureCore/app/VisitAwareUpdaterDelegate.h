#pragma once

#include "Platform/UpdateController.h"

#include <QString>

#include <functional>
#include <optional>

namespace velmora {

/// Keeps updates away from a visit: refuses update checks while a visit records or mixes, and holds
/// the announcement of a found update until the visit has ended. GUI thread only.
class VisitAwareUpdaterDelegate : public UpdateController::Delegate
{
public:
    using VisitInProgress = std::function<bool()>;

    static inline const QString refusalDomain = QStringLiteral("co.velmora.VelmoraCapture");
    static constexpr int refusalCode = 1;
    static inline const QString refusalMessage
        = QStringLiteral("Velmora can't update while a visit is recording. End the recording and try again.");

    explicit VisitAwareUpdaterDelegate(VisitInProgress isVisitInProgress);

    /// Told whether an announcement is held back.
    std::function<void(bool)> onPostponementChange;

    /// Called by the application model as the last step of every stop of a visit: lets a held
    /// announcement through.
    void visitEnded();
    bool hasPostponedInstall() const { return bool(m_postponedInstall); }

    std::optional<UpdateController::Error> mayPerformUpdateCheck() override;
    bool shouldPostponeAnnouncement(const UpdateController::Update &update, std::function<void()> announce) override;

private:
    VisitInProgress m_isVisitInProgress;
    std::function<void()> m_postponedInstall;
};

} // namespace velmora
