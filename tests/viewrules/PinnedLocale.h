#pragma once

#include <QLocale>

#include <gtest/gtest.h>

namespace velmora::test {

/// Runs a test under a locale whose decimal comma would show if a text were formatted by locale.
class PinnedLocale : public ::testing::Test
{
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void TearDown() override { QLocale::setDefault(previous); }

private:
    QLocale previous;
};

} // namespace velmora::test
