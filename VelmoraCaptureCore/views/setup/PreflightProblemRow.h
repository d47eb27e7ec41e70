#pragma once

#include "VelmoraCaptureCore/app/LaunchPreflight.h"

#include <QWidget>

namespace velmora {

class CaptureLabel;
class SetupSymbolView;

/// One problem launch preflight found: a tinted symbol with the summary, and the remedy under it. Both
/// texts wrap and are never cut.
class PreflightProblemRow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString tone READ toneName)

public:
    explicit PreflightProblemRow(const LaunchPreflight::Problem &problem, QWidget *parent = nullptr);

    void set(const LaunchPreflight::Problem &problem);
    QString toneName() const;

private:
    SetupSymbolView *m_symbol;
    CaptureLabel *m_summary;
    CaptureLabel *m_remedy;
};

} // namespace velmora
