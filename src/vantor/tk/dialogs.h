#pragma once
// The dialogs seam: message boxes, file and folder dialogs and a modal text
// prompt. Views and the shell ask through `dialogs()`; tests install a
// ScriptedDialogs that answers from a script and records what was asked.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor::tk {

class Interp;

// The standard message box kinds and their results.
enum class MessageKind { info, warning, error, question, ok_cancel, yes_no, yes_no_cancel, retry_cancel };

struct MessageBox {
  MessageKind kind = MessageKind::info;
  std::string title;
  std::string message;
  std::string detail;
  std::string parent;  // widget path, "" for the root
};

// File type filter: a label and its patterns ({"SET listing", {"*.txt"}}).
struct FileType {
  std::string label;
  std::vector<std::string> patterns;
};

struct FileDialog {
  std::string title;
  std::string initial_dir;
  std::string initial_file;
  std::string default_extension;
  std::vector<FileType> file_types;
  std::string parent;
};

struct TextPrompt {
  std::string title;
  std::string prompt;
  std::string initial;
  std::string parent;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // The button pressed: "ok", "cancel", "yes", "no", "retry" (Tk's names).
  virtual std::string message(const MessageBox& box) = 0;
  virtual std::optional<std::string> open_file(const FileDialog& d) = 0;
  virtual std::optional<std::string> save_file(const FileDialog& d) = 0;
  virtual std::optional<std::string> choose_folder(const FileDialog& d) = 0;
  // OK gives the entered text; Cancel or closing the window gives none.
  virtual std::optional<std::string> ask_text(const TextPrompt& p) = 0;

  // Conveniences over message().
  void show_info(const std::string& title, const std::string& text, const std::string& parent = "");
  void show_warning(const std::string& title, const std::string& text, const std::string& parent = "");
  void show_error(const std::string& title, const std::string& text, const std::string& parent = "");
  std::string ask_question(const std::string& title, const std::string& text, const std::string& parent = "");
  bool ask_ok_cancel(const std::string& title, const std::string& text, const std::string& parent = "");
  bool ask_yes_no(const std::string& title, const std::string& text, const std::string& parent = "");
  std::optional<bool> ask_yes_no_cancel(const std::string& title, const std::string& text,
                                        const std::string& parent = "");
  bool ask_retry_cancel(const std::string& title, const std::string& text, const std::string& parent = "");
};

// The real dialogs, through Tk's standard commands.
class TkDialogs : public Dialogs {
 public:
  explicit TkDialogs(Interp& interp) : interp_(interp) {}
  std::string message(const MessageBox& box) override;
  std::optional<std::string> open_file(const FileDialog& d) override;
  std::optional<std::string> save_file(const FileDialog& d) override;
  std::optional<std::string> choose_folder(const FileDialog& d) override;
  std::optional<std::string> ask_text(const TextPrompt& p) override;

  // Whether `box` is too long for a plain message box; such a box shows its
  // text in a scrolling field of at most half the screen's height, with its
  // buttons below it.
  static bool needs_scrolling(const MessageBox& box);

 private:
  std::string scrolling_message(const MessageBox& box);

  Interp& interp_;
};

// Moves the top-level window `top` (built, not necessarily shown) over the
// middle of the top-level window of `over` (the root for ""), a third of the
// free height down, and keeps it on the screen.
void place_centred(Interp& interp, const std::string& top, const std::string& over);

// Answers from a queue and records every question. An empty queue answers a
// message with its kind's default ("ok", "yes"...) and a file dialog or
// prompt with none.
class ScriptedDialogs : public Dialogs {
 public:
  struct Asked {
    std::string what;  // "message", "open_file", "save_file", "choose_folder", "ask_text"
    std::string title;
    std::string text;
    MessageKind kind = MessageKind::info;
  };
  std::deque<std::optional<std::string>> answers;
  std::vector<Asked> asked;

  std::string message(const MessageBox& box) override;
  std::optional<std::string> open_file(const FileDialog& d) override;
  std::optional<std::string> save_file(const FileDialog& d) override;
  std::optional<std::string> choose_folder(const FileDialog& d) override;
  std::optional<std::string> ask_text(const TextPrompt& p) override;

 private:
  std::optional<std::string> next();
};

// The process-wide dialogs; none until set.
Dialogs& dialogs();
bool has_dialogs();
void set_dialogs(std::shared_ptr<Dialogs> d);

}  // namespace vantor::tk
