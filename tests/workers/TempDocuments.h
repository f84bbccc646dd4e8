#pragma once
// Worker threads make their data folder under Documents: in the tests it is a temporary folder.
#include "common/KAVApplicationUtil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace quorvex::test {

class TempDocumentsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        dir = std::make_unique<QTemporaryDir>();
        SetAppLogDocumentsFolder(dir->path());
    }
    void TearDown() override {
        SetAppLogDocumentsFolder(QString());
        dir.reset();
    }
    std::unique_ptr<QTemporaryDir> dir;
};

} // namespace quorvex::test
