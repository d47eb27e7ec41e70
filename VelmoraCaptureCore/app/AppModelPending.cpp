#include "VelmoraCaptureCore/app/AppModel.h"

// Stand-ins for the model operations that are still being built, so that the factory links meanwhile.
namespace velmora {

void AppModel::recoverInterruptedVisits() { }

QCoro::Task<> AppModel::loadAccount()
{
    co_return;
}

int AppModel::attentionCount() const
{
    return 0;
}

QCoro::Task<> AppModel::startVisit(CaptureMode)
{
    co_return;
}

QCoro::Task<> AppModel::stopVisit()
{
    co_return;
}

} // namespace velmora
