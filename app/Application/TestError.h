#pragma once

#include "packages/Common/BaseError.h"

// The error the Tests menu logs: domain "TestError", code 0, "This is a TestError message.".
class TestError : public Common::BaseErrorOf<TestError> {
 public:
  enum class Case { menuTestError = 0 };
  explicit TestError(Case c = Case::menuTestError) : case_(c) {}
  int errorCode() const override { return static_cast<int>(case_); }
  std::string errorMessage() const override { return "This is a TestError message."; }

 private:
  Case case_;
};
