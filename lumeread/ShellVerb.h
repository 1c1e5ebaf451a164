// Lumeread's open-with verb for ".csv" files, kept the freedesktop way in
// the user's own folders: a desktop entry in $XDG_DATA_HOME/applications
// and an added association in $XDG_CONFIG_HOME/mimeapps.list.
#pragma once

#include <string>

namespace lumeread {

class CShellVerb {
 public:
  static constexpr const char* kDesktopFileName = "lumeread-browse.desktop";
  static constexpr const char* kMimeType = "text/csv";

  // The user's folders from the environment (XDG_DATA_HOME, XDG_CONFIG_HOME,
  // HOME with their standard defaults).
  CShellVerb();
  CShellVerb(std::string applicationsDir, std::string mimeAppsList);

  // The verb counts as registered while its desktop entry exists.
  bool IsRegistered() const;
  // Adds the verb when it is not registered, else removes it. On failure
  // returns false with a reason, and the registered state stays as it was.
  bool Toggle(const std::string& programPath, std::string* error);

  const std::string& DesktopFilePath() const { return desktopFile_; }
  const std::string& MimeAppsListPath() const { return mimeAppsList_; }

  // The Exec line's value that starts the program with the file.
  static std::string ExecValue(const std::string& programPath);

 private:
  bool Add(const std::string& programPath, std::string* error);
  bool Remove(std::string* error);
  bool EditAssociation(bool add, std::string* error);

  std::string applicationsDir_, desktopFile_, mimeAppsList_;
};

}  // namespace lumeread
