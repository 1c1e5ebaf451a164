// Lumeread: shows a CSV or ECSV file list as a folder tree and a file list.
//   lumeread [file list]
// For the automatic tests it can run a script of commands and write what
// its windows hold:  lumeread --self-test SCRIPT OUTPUT [file list]
#include "lumeread/LumereadFrame.h"
#include "lumeread/SelfTest.h"

#include <cstdio>
#include <string>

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
      } else if (a.StartsWith("-") && a.size() > 1) {
        std::fprintf(stderr, "lumeread: %s: unknown switch (lumeread --help lists them)\n", a.utf8_str().data());
      } else if (file.empty()) {
        file = a;
      } else {
        std::fprintf(stderr, "lumeread: %s: left out; one file list at a time\n", a.utf8_str().data());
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

wxIMPLEMENT_APP_NO_MAIN(lumeread::CLumereadApp);

int main(int argc, char** argv) {
  // The usage needs no display.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "-?") {
      std::fputs(
          "Usage: lumeread [FILE-LIST]\n"
          "Shows a CSV or ECSV file list (name, size, CRC-32, sub-folder, comment) as a\n"
          "folder tree and a file list. F2 opens another list; the Shell menu adds or\n"
          "removes \"Browse with Lumeread\" for .csv files in the desktop's open-with list.\n"
          "\n"
          "  FILE-LIST  the list to show (else the window opens empty)\n"
          "  --help     this text\n",
          stdout);
      return 0;
    }
  }
  wxDISABLE_DEBUG_SUPPORT();  // as wxIMPLEMENT_APP's own main does
  return wxEntry(argc, argv);
}
