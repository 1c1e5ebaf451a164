/*
 * Turns the CSV open-with verb on and off by editing two per-user files. Toggle looks only at
 * whether the desktop entry exists, then runs Add or Remove, and both reach the association list
 * through EditAssociation. That step reads the whole list, changes at most one key line and writes
 * it back. The paths are fixed at construction and no file content is cached, so each call works
 * from what is on disk.
 */
#include "lumeread/ShellVerb.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace lumeread {

namespace {

// A variable that is set but empty counts as unset, so an empty XDG_DATA_HOME still leads to the
// folder under Home().
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string Home() { return EnvOr("HOME", "/tmp"); }

// Carriage returns count as blanks, so lines of a CRLF file compare equal to the plain section and
// key names. A string of blanks gives an empty one.
std::string Trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Replaces the file with the text through a complete temporary file.
bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
  // The result is not checked here: if the folder could not be made, opening the temporary file
  // below fails and reports it.
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  // The temporary file lies beside its target so that the rename stays within one file system, and
  // the process id keeps two running instances from sharing it.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered text may fail only when it reaches the disk, so it is flushed before the stream
    // state is tested.
    out.flush();
    if (!out) {
      if (error) *error = "cannot write " + tmp + ": " + std::strerror(errno);
      fs::remove(tmp, ec);
      return false;
    }
  }
  // The stream is closed by the end of its block before this. The rename swaps the file in one
  // step, so a reader sees the old text or the new one, not a part.
  fs::rename(tmp, path, ec);
  if (ec) {
    if (error) *error = "cannot replace " + path + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// A closing line break adds no empty last line: "a\nb\n" gives two lines, while "a\n\nb" gives
// three. EditAssociation can therefore end every line with a break without the file growing.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

CShellVerb::CShellVerb()
    : CShellVerb(EnvOr("XDG_DATA_HOME", Home() + "/.local/share") + "/applications",
                 EnvOr("XDG_CONFIG_HOME", Home() + "/.config") + "/mimeapps.list") {}

CShellVerb::CShellVerb(std::string applicationsDir, std::string mimeAppsList)
    : applicationsDir_(std::move(applicationsDir)),
      desktopFile_(applicationsDir_ + "/" + kDesktopFileName),
      mimeAppsList_(std::move(mimeAppsList)) {}

bool CShellVerb::IsRegistered() const {
  std::error_code ec;
  return fs::is_regular_file(desktopFile_, ec);
}

bool CShellVerb::Toggle(const std::string& programPath, std::string* error) {
  return IsRegistered() ? Remove(error) : Add(programPath, error);
}

std::string CShellVerb::ExecValue(const std::string& programPath) {
  // Quoted argument: ", `, $ and \ take a backslash; then the value level
  // doubles every backslash; a % is doubled for the field codes.
  std::string quoted = "\"";
  for (char c : programPath) {
    if (c == '"' || c == '`' || c == '$') {
      // Two backslashes go into the file: the value level reduces them to one, which then escapes
      // the character inside the quotes. A path /opt/a$b is stored as "/opt/a\\$b".
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      // Four backslashes are written for one: the value level halves them to two, and the quoting
      // level reads those as one.
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  // The field code stays outside the quotes, because the desktop entry format does not define
  // field codes within a quoted argument.
  return quoted + "\" %f";
}

bool CShellVerb::Add(const std::string& programPath, std::string* error) {
  // A line break would end the Exec line early and let the rest of the path be read as further
  // lines of the entry.
  if (programPath.find_first_of("\r\n") != std::string::npos) {
    if (error) *error = "the program path holds a line break";
    return false;
  }
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Browse with Lumeread\n"
      "Comment=Show a CSV file list as a folder tree\n"
      "Exec=" + ExecValue(programPath) + "\n"
      "MimeType=" + kMimeType + ";\n"
      "NoDisplay=true\n"
      "Terminal=false\n";
  // The entry is written last because its presence is what marks the verb as registered; a failed
  // list edit thus leaves the verb unregistered.
  if (!EditAssociation(true, error)) return false;
  if (!WriteWhole(desktopFile_, entry, error)) {
    // Undoes the association. The null error pointer keeps the reason already given by the failed
    // write.
    EditAssociation(false, nullptr);
    return false;
  }
  return true;
}

bool CShellVerb::Remove(std::string* error) {
  std::error_code ec;
  // A missing entry is no failure: remove then returns false with a clear error code, and the
  // association is still taken out.
  if (!fs::remove(desktopFile_, ec) && ec) {
    if (error) *error = "cannot remove " + desktopFile_ + ": " + ec.message();
    return false;
  }
  return EditAssociation(false, error);
}

bool CShellVerb::EditAssociation(bool add, std::string* error) {
  std::string text;
  bool existed = ReadWhole(mimeAppsList_, text);
  if (!existed && !add) return true;
  std::vector<std::string> lines = SplitLines(text);
  const std::string section = "[Added Associations]";
  const std::string me = kDesktopFileName;

  std::size_t sectionAt = std::string::npos, keyAt = std::string::npos;
  // Only the first matching section is searched, up to the next header, so a text/csv key under
  // another section such as the default applications is left alone.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string t = Trim(lines[i]);
    if (!t.empty() && t[0] == '[') {
      if (sectionAt != std::string::npos) break;
      if (t == section) sectionAt = i;
    } else if (sectionAt != std::string::npos) {
      std::size_t eq = t.find('=');
      if (eq != std::string::npos && Trim(t.substr(0, eq)) == kMimeType) {
        keyAt = i;
        break;
      }
    }
  }

  if (keyAt != std::string::npos) {
    std::string value = lines[keyAt].substr(lines[keyAt].find('=') + 1);
    std::vector<std::string> apps;
    std::stringstream ss(value);
    for (std::string a; std::getline(ss, a, ';');)
      if (!Trim(a).empty()) apps.push_back(Trim(a));
    bool present = false;
    std::vector<std::string> kept;
    for (auto& a : apps) {
      if (a == me) present = true;
      else kept.push_back(a);
    }
    // The list is already as wanted, so the file is not rewritten.
    if (add == present) return true;
    // Added at the end, so programs already listed stay ahead of this one.
    if (add) kept.push_back(me);
    // With no program left the key line goes too; otherwise
    // "text/csv=a.desktop;lumeread-browse.desktop;" shrinks to "text/csv=a.desktop;".
    if (kept.empty()) {
      lines.erase(lines.begin() + static_cast<long>(keyAt));
    } else {
      std::string joined;
      for (auto& a : kept) joined += a + ";";
      lines[keyAt] = std::string(kMimeType) + "=" + joined;
    }
  } else {
    if (!add) return true;
    std::string line = std::string(kMimeType) + "=" + me + ";";
    if (sectionAt != std::string::npos) {
      // Directly below the header is inside the section even when the header is the last line.
      lines.insert(lines.begin() + static_cast<long>(sectionAt) + 1, line);
    } else {
      // A blank line sets the new section off from earlier text, unless the file is empty or
      // already ends with one.
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
      lines.push_back(section);
      lines.push_back(line);
    }
  }
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return WriteWhole(mimeAppsList_, out, error);
}

}  // namespace lumeread
