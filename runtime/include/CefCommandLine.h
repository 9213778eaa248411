#pragma once

// A command line: the program, switches ("--name" or "--name=value"; "-name" is accepted too)
// and plain arguments. Everything after a bare "--" is an argument. Switch names are
// case-sensitive.
//
// Appending a switch that is already present adds a second entry to the command line's text
// and argv; lookups then give the value of the latest entry. The process's global command line
// (set up by CefInitialize from its arguments) is one object; CreateCommandLine makes a new,
// separate one.

#include <map>
#include <vector>

#include "runtime/include/CefBase.h"
#include "runtime/include/CefString.h"

class CefCommandLine : public virtual CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The runtime's own command line; empty until CefInitialize has filled it.
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  virtual bool IsValid() = 0;
  virtual bool IsReadOnly() = 0;
  virtual CefRefPtr<CefCommandLine> Copy() = 0;

  // argv[0] is the program.
  virtual void InitFromArgv(int argc, const char* const* argv) = 0;
  // Splits on blanks; double quotes group.
  virtual void InitFromString(const CefString& command_line) = 0;
  virtual void Reset() = 0;

  virtual void GetArgv(std::vector<CefString>& argv) = 0;
  // The argv entries joined by blanks; entries with blanks or quotes are quoted.
  virtual CefString GetCommandLineString() = 0;
  virtual CefString GetProgram() = 0;
  virtual void SetProgram(const CefString& program) = 0;

  virtual bool HasSwitches() = 0;
  virtual bool HasSwitch(const CefString& name) = 0;
  // The value of the latest entry of the switch; empty when absent or without value.
  virtual CefString GetSwitchValue(const CefString& name) = 0;
  virtual void GetSwitches(SwitchMap& switches) = 0;
  virtual void AppendSwitch(const CefString& name) = 0;
  virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;

  virtual bool HasArguments() = 0;
  virtual void GetArguments(ArgumentList& arguments) = 0;
  virtual void AppendArgument(const CefString& argument) = 0;
  // Puts a wrapper (for example a debugger) before the program.
  virtual void PrependWrapper(const CefString& wrapper) = 0;
};
