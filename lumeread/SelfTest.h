// Drives Lumeread's windows from inside for the automatic tests: runs a
// script of commands, writes what the tree, the list, the status bar and
// the clipboard hold, and closes the frame.
#pragma once

#include <wx/string.h>

#include <fstream>
#include <string>

namespace lumeread {

class CLumereadFrame;

class CSelfTest {
 public:
  CSelfTest(CLumereadFrame* frame, const wxString& script, const wxString& output);
  // Runs the script once the main loop runs; file is opened first when given.
  void Start(const wxString& file);
  int ExitCode() const { return exitCode_; }

 private:
  void Run();
  bool Step(const std::string& command, const std::string& arg);
  void Settle();
  void DumpTree();
  void DumpItem(const void* id, int depth);
  void DumpRows();
  bool NavigateTo(const std::string& path, bool select);
  void Line(const wxString& text);

  CLumereadFrame* frame_;
  wxString script_;
  std::ofstream out_;
  wxString file_;
  int exitCode_ = 0;
};

}  // namespace lumeread
