// Lumeread: shows a CSV or ECSV file list as a folder tree and a file list.
//   lumeread [file list]
// For the automatic tests it can run a script of commands and write what
// its windows hold:  lumeread --self-test SCRIPT OUTPUT [file list]
#include "lumeread/LumereadFrame.h"
#include "lumeread/SelfTest.h"

#include <wx/wx.h>

namespace lumeread {

class CLumereadApp : public wxApp {
 public:
  bool OnInit() override {
    wxInitAllImageHandlers();
    wxString file, script, output;
    for (int i = 1; i < argc; ++i) {
      wxString a = argv[i];
      if (a == "--self-test" && i + 2 < argc) {
        script = argv[++i];
        output = argv[++i];
      } else if (file.empty()) {
        file = a;
      }
    }
    auto* frame = new CLumereadFrame(script.empty() ? file : wxString());
    SetTopWindow(frame);
    frame->Show();
    if (!script.empty()) {
      selfTest_ = std::make_unique<CSelfTest>(frame, script, output);
      selfTest_->Start(file);
    }
    return true;
  }
  int OnRun() override {
    int rc = wxApp::OnRun();
    return selfTest_ ? selfTest_->ExitCode() : rc;
  }

 private:
  std::unique_ptr<CSelfTest> selfTest_;
};

}  // namespace lumeread

wxIMPLEMENT_APP(lumeread::CLumereadApp);
