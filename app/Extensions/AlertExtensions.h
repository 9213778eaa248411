#pragma once

#include <exception>

// Alerts made from errors. Main thread only.
namespace AlertExtensions {

// The platform's alert for an error, run modally: its description, its recovery suggestion when
// it has one, and "OK".
void runErrorAlert(const std::exception_ptr& error);

}  // namespace AlertExtensions
