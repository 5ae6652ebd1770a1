/*
 * Message boxes, file choosers and a one-line text prompt sit behind one Dialogs interface, with
 * one process-wide installed instance. The typed helpers build a MessageBox and turn the answer
 * word of message() into a bool or an optional. TkDialogs drives Tk through the interpreter: short
 * messages go to tk_messageBox and long ones to a scrolling toplevel built here. Both that box and
 * the text prompt run a local vwait loop under a grab until a button, a key or the close box sets
 * their variable. ScriptedDialogs records each request in `asked` and answers from a queue.
 */
#include "vantor/tk/dialogs.h"

#include <algorithm>

#include <fmt/format.h>

#include "vantor/log.h"
#include "vantor/tk/interp.h"

namespace vantor::tk {
namespace {

// A function-local static, so the slot exists on first use whatever the static initialization
// order; dialogs(), has_dialogs() and set_dialogs() all share it.
std::shared_ptr<Dialogs>& installed() {
  static std::shared_ptr<Dialogs> d;
  return d;
}

// Maps each kind to a tk_messageBox -type word, with question sharing yesno. The return after the
// switch covers values outside the enumerators.
const char* type_word(MessageKind k) {
  switch (k) {
    case MessageKind::info:
    case MessageKind::warning:
    case MessageKind::error: return "ok";
    case MessageKind::question:
    case MessageKind::yes_no: return "yesno";
    case MessageKind::ok_cancel: return "okcancel";
    case MessageKind::yes_no_cancel: return "yesnocancel";
    case MessageKind::retry_cancel: return "retrycancel";
  }
  return "ok";
}

// Only info, warning and error have their own icon; every asking kind shows the question icon.
const char* icon_word(MessageKind k) {
  switch (k) {
    case MessageKind::info: return "info";
    case MessageKind::warning: return "warning";
    case MessageKind::error: return "error";
    default: return "question";
  }
}

// The answer ScriptedDialogs gives when its queue is empty. It is always the first button of the
// kind, as listed by buttons_of: ok, retry or yes.
std::string default_answer(MessageKind k) {
  switch (k) {
    case MessageKind::info:
    case MessageKind::warning:
    case MessageKind::error:
    case MessageKind::ok_cancel: return "ok";
    case MessageKind::retry_cancel: return "retry";
    default: return "yes";
  }
}

// Only non-empty fields become options, and the initial file and default extension are passed for
// save dialogs only. Each file type becomes a two-element list of label and patterns.
std::vector<Word> file_options(const FileDialog& d, bool save) {
  std::vector<Word> w;
  if (!d.title.empty()) w.insert(w.end(), {"-title", d.title});
  if (!d.initial_dir.empty()) w.insert(w.end(), {"-initialdir", d.initial_dir});
  if (save && !d.initial_file.empty()) w.insert(w.end(), {"-initialfile", d.initial_file});
  if (save && !d.default_extension.empty()) w.insert(w.end(), {"-defaultextension", d.default_extension});
  if (!d.file_types.empty()) {
    Word::List types;
    for (const auto& t : d.file_types) types.push_back(Word::List{t.label, Word(t.patterns)});
    w.insert(w.end(), {"-filetypes", Word(types)});
  }
  if (!d.parent.empty()) w.insert(w.end(), {"-parent", d.parent});
  return w;
}

// The buttons of a message box kind as (answer, label), the default first,
// and the answer of Escape and the close box.
std::vector<std::pair<std::string, std::string>> buttons_of(MessageKind k) {
  switch (k) {
    case MessageKind::info:
    case MessageKind::warning:
    case MessageKind::error: return {{"ok", "OK"}};
    case MessageKind::question:
    case MessageKind::yes_no: return {{"yes", "Yes"}, {"no", "No"}};
    case MessageKind::ok_cancel: return {{"ok", "OK"}, {"cancel", "Cancel"}};
    case MessageKind::yes_no_cancel: return {{"yes", "Yes"}, {"no", "No"}, {"cancel", "Cancel"}};
    case MessageKind::retry_cancel: return {{"retry", "Retry"}, {"cancel", "Cancel"}};
  }
  return {{"ok", "OK"}};
}

// The last button of the kind: cancel where there is one, no for the yes/no kinds, and ok for
// one-button boxes. For example, question gives no and yes_no_cancel gives cancel.
std::string escape_answer(MessageKind k) {
  const auto b = buttons_of(k);
  return b.back().first;
}

// Characters per line of the scrolling message box.
constexpr int LONG_BOX_CHARS = 64;

// The lines `text` takes when wrapped at LONG_BOX_CHARS (an estimate: words
// are not kept whole).
int wrapped_lines(const std::string& text) {
  int lines = 0;
  size_t start = 0;
  // The `<=` counts a trailing newline, and empty text, as one more line. Each line takes
  // ceil(chars / 64) rows, at least one, and chars counts bytes, not code points. For example, 130
  // characters followed by a newline give 3 + 1 = 4.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const auto chars = static_cast<int>(end - start);
    lines += std::max(1, (chars + LONG_BOX_CHARS - 1) / LONG_BOX_CHARS);
    start = end + 1;
  }
  return lines;
}

// The Tk file dialogs return an empty string when the user cancels; this turns that into none.
std::optional<std::string> non_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

void Dialogs::show_info(const std::string& title, const std::string& text, const std::string& parent) {
  message({.kind = MessageKind::info, .title = title, .message = text, .parent = parent});
}
void Dialogs::show_warning(const std::string& title, const std::string& text, const std::string& parent) {
  message({.kind = MessageKind::warning, .title = title, .message = text, .parent = parent});
}
void Dialogs::show_error(const std::string& title, const std::string& text, const std::string& parent) {
  message({.kind = MessageKind::error, .title = title, .message = text, .parent = parent});
}
// Returns the raw answer word, which comes from the yes/no buttons.
std::string Dialogs::ask_question(const std::string& title, const std::string& text, const std::string& parent) {
  return message({.kind = MessageKind::question, .title = title, .message = text, .parent = parent});
}
bool Dialogs::ask_ok_cancel(const std::string& title, const std::string& text, const std::string& parent) {
  return message({.kind = MessageKind::ok_cancel, .title = title, .message = text, .parent = parent}) == "ok";
}
bool Dialogs::ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) {
  return message({.kind = MessageKind::yes_no, .title = title, .message = text, .parent = parent}) == "yes";
}
// "cancel" gives none; any other answer is true only when it is "yes".
std::optional<bool> Dialogs::ask_yes_no_cancel(const std::string& title, const std::string& text,
                                               const std::string& parent) {
  auto r = message({.kind = MessageKind::yes_no_cancel, .title = title, .message = text, .parent = parent});
  if (r == "cancel") return std::nullopt;
  return r == "yes";
}
bool Dialogs::ask_retry_cancel(const std::string& title, const std::string& text, const std::string& parent) {
  return message({.kind = MessageKind::retry_cancel, .title = title, .message = text, .parent = parent}) == "retry";
}

// ---------------------------------------------------------------- TkDialogs

void place_centred(Interp& interp, const std::string& top, const std::string& over) {
  // Idle tasks are run first, so winfo reports the requested size of a freshly built window. The
  // larger of the actual and the requested size is taken, because an unmapped window reports 1x1.
  interp.call("update", "idletasks");
  const auto num = [&](const char* what, const std::string& w) { return interp.call("winfo", what, w).to_int(); };
  std::string owner = ".";
  // The box is centred over the toplevel that holds `over`, else over the main window ".".
  if (!over.empty())
    if (auto t = interp.try_call("winfo", "toplevel", over)) owner = t->str();
  const int64_t w = std::max(num("width", top), num("reqwidth", top));
  const int64_t h = std::max(num("height", top), num("reqheight", top));
  const int64_t sw = num("screenwidth", top), sh = num("screenheight", top);
  // When the owner is not mapped, the box is centred across the screen and placed a third of the
  // way down. For example, a 400x300 box on a 1920x1080 screen goes to x = 760, y = 260.
  int64_t x = (sw - w) / 2, y = (sh - h) / 3;
  if (num("ismapped", owner) != 0) {
    x = num("rootx", owner) + (num("width", owner) - w) / 2;
    y = num("rooty", owner) + (num("height", owner) - h) / 3;
  }
  // Clamped so the box stays on screen; a box wider or taller than the screen sits at 0.
  x = std::clamp<int64_t>(x, 0, std::max<int64_t>(0, sw - w));
  y = std::clamp<int64_t>(y, 0, std::max<int64_t>(0, sh - h));
  interp.call("wm", "geometry", top, fmt::format("+{}+{}", x, y));
}

// Measures message and detail joined as they would be shown, estimated at 64 characters per line.
bool TkDialogs::needs_scrolling(const MessageBox& box) {
  // Well below what fits a small screen.
  constexpr int MAX_PLAIN_LINES = 18;
  const std::string text = box.detail.empty() ? box.message : box.message + "\n\n" + box.detail;
  return wrapped_lines(text) > MAX_PLAIN_LINES;
}

std::string TkDialogs::scrolling_message(const MessageBox& box) {
  const std::string parent = box.parent.empty() ? "." : box.parent;
  // The window is made a child of the parent, so it is destroyed with it; unique_name keeps two
  // open boxes apart.
  const std::string top = (parent == "." ? std::string(".") : parent + ".") + interp_.unique_name("vtr_msg");
  const std::string text_all = box.detail.empty() ? box.message : box.message + "\n\n" + box.detail;
  const auto buttons = buttons_of(box.kind);
  // Empty means no choice yet. Each button, Return, Escape and the close box set it to an answer
  // word, which ends the wait loop below.
  StringVar answer(interp_, "");
  interp_.call("toplevel", top);
  interp_.call("wm", "title", top, box.title);
  // Transient to the parent's toplevel, so the box stays above it.
  if (auto owner = interp_.try_call("winfo", "toplevel", parent)) interp_.try_call("wm", "transient", top, owner->str());
  // The toplevel's background is reused for the body, the icon and the read-only text, so the text
  // does not look like an input field.
  const std::string bg = interp_.call(top, "cget", "-background").str();

  // The buttons first, at the bottom: however long the text, they stay.
  const std::string row = top + ".buttons";
  interp_.call("ttk::frame", row);
  interp_.call("pack", row, "-side", "bottom", "-anchor", "e", "-padx", 10, "-pady", 10);
  // Holds the button commands until the function returns. Their lambdas capture `answer` by
  // reference, so the commands must not outlive this call.
  std::vector<Command> commands;
  for (const auto& [value, label] : buttons) {
    commands.push_back(interp_.command([&answer, v = value] { answer.set(v); }));
    const std::string b = row + "." + value;
    interp_.call("ttk::button", b, "-text", label, "-command", commands.back().name());
    interp_.call("pack", b, "-side", "left", "-padx", Word::List{6, 0});
  }
  const std::string body = top + ".body";
  interp_.call("frame", body, "-background", bg);
  interp_.call("pack", body, "-side", "top", "-fill", "both", "-expand", 1, "-padx", 10, "-pady", Word::List{10, 0});
  const std::string icon = fmt::format("::tk::icons::{}", box.kind == MessageKind::info      ? "information"
                                                          : box.kind == MessageKind::warning ? "warning"
                                                          : box.kind == MessageKind::error   ? "error"
                                                                                             : "question");
  // The icon is shown only when Tk's image of that name exists; the `image names` list is searched
  // as a substring.
  if (auto images = interp_.try_call("image", "names"); images && images->str().find(icon) != std::string::npos) {
    interp_.call("label", body + ".icon", "-image", icon, "-background", bg);
    interp_.call("pack", body + ".icon", "-side", "left", "-anchor", "n", "-padx", Word::List{0, 10});
  }
  // At most about half the screen of text; the rest scrolls.
  const int64_t line = std::max<int64_t>(1, interp_.call("font", "metrics", "TkDefaultFont", "-linespace").to_int());
  const int64_t screen_h = interp_.call("winfo", "screenheight", top).to_int();
  // At least 5 lines, otherwise half the screen height in text lines. For example, a 1080-pixel
  // screen with a 15-pixel line gives 36. The text asks for the smaller of that and the estimated
  // line count.
  const int64_t max_lines = std::max<int64_t>(5, screen_h / 2 / line);
  const int64_t lines = std::min<int64_t>(wrapped_lines(text_all), max_lines);
  const std::string text = body + ".text", bar = body + ".bar";
  interp_.call("scrollbar", bar, "-orient", "vertical", "-command", Word::List{text, "yview"});
  interp_.call("text", text, "-wrap", "word", "-width", LONG_BOX_CHARS, "-height", lines, "-relief", "flat",
               "-borderwidth", 0, "-highlightthickness", 0, "-background", bg, "-font", "TkDefaultFont",
               "-yscrollcommand", Word::List{bar, "set"});
  interp_.call(text, "insert", "end", text_all);
  // The text is disabled only after the insert, because a disabled text widget ignores inserts
  // too.
  interp_.call(text, "configure", "-state", "disabled");
  // The scrollbar is packed before the text, so it keeps its width when space runs short.
  interp_.call("pack", bar, "-side", "right", "-fill", "y");
  interp_.call("pack", text, "-side", "left", "-fill", "both", "-expand", 1);

  // Return picks the first (default) button; Escape and the close box give the same answer as the
  // last button.
  auto on_return = interp_.bind(top, "<Return>", {}, [&] { answer.set(buttons.front().first); });
  auto on_escape = interp_.bind(top, "<Escape>", {}, [&] { answer.set(escape_answer(box.kind)); });
  auto on_close = interp_.command([&] { answer.set(escape_answer(box.kind)); });
  interp_.call("wm", "protocol", top, "WM_DELETE_WINDOW", on_close.name());
  // Placed after all packing, so the requested size is final.
  place_centred(interp_, top, parent);
  interp_.try_call("focus", row + "." + buttons.front().first);
  interp_.try_call("grab", "set", top);
  while (answer.get().empty() && interp_.call("winfo", "exists", top).to_bool()) interp_.call("vwait", answer.name());
  // The loop also ends when the window is destroyed some other way; an empty answer then falls
  // back to the escape answer.
  std::string result = answer.get();
  // These are try_call, so a window already gone does not raise an error here.
  interp_.try_call("grab", "release", top);
  interp_.try_call("destroy", top);
  return result.empty() ? escape_answer(box.kind) : result;
}

// Long text goes to the scrolling box. Otherwise tk_messageBox's answer word is returned as Tk
// gives it.
std::string TkDialogs::message(const MessageBox& box) {
  if (needs_scrolling(box)) return scrolling_message(box);
  std::vector<Word> w{"tk_messageBox", "-type", type_word(box.kind), "-icon", icon_word(box.kind), "-title", box.title,
                      "-message", box.message};
  if (!box.detail.empty()) w.insert(w.end(), {"-detail", box.detail});
  if (!box.parent.empty()) w.insert(w.end(), {"-parent", box.parent});
  return interp_.call_words(w).str();
}

std::optional<std::string> TkDialogs::open_file(const FileDialog& d) {
  std::vector<Word> w{"tk_getOpenFile"};
  auto opts = file_options(d, false);
  w.insert(w.end(), opts.begin(), opts.end());
  return non_empty(interp_.call_words(w).str());
}

std::optional<std::string> TkDialogs::save_file(const FileDialog& d) {
  std::vector<Word> w{"tk_getSaveFile"};
  auto opts = file_options(d, true);
  w.insert(w.end(), opts.begin(), opts.end());
  return non_empty(interp_.call_words(w).str());
}

std::optional<std::string> TkDialogs::choose_folder(const FileDialog& d) {
  // -mustexist 1 lets the user pick only an existing folder.
  std::vector<Word> w{"tk_chooseDirectory", "-mustexist", 1};
  if (!d.title.empty()) w.insert(w.end(), {"-title", d.title});
  if (!d.initial_dir.empty()) w.insert(w.end(), {"-initialdir", d.initial_dir});
  if (!d.parent.empty()) w.insert(w.end(), {"-parent", d.parent});
  return non_empty(interp_.call_words(w).str());
}

std::optional<std::string> TkDialogs::ask_text(const TextPrompt& p) {
  const std::string top = (p.parent.empty() || p.parent == "." ? std::string(".") : p.parent + ".") +
                          interp_.unique_name("vtr_prompt");
  StringVar text(interp_, p.initial);
  // Stays 0 while the prompt is open. OK and Return set 1; Cancel, Escape and the close box set 2.
  IntVar done(interp_, 0);  // 1 = OK, 2 = Cancel
  interp_.call("toplevel", top);
  interp_.call("wm", "title", top, p.title);
  interp_.call("wm", "resizable", top, 0, 0);
  if (!p.parent.empty()) interp_.try_call("wm", "transient", top, p.parent);
  interp_.call("ttk::label", top + ".prompt", "-text", p.prompt);
  interp_.call("ttk::entry", top + ".entry", "-textvariable", text.name(), "-width", 36);
  interp_.call("ttk::frame", top + ".buttons");
  auto ok = interp_.command([&] { done.set(1); });
  auto cancel = interp_.command([&] { done.set(2); });
  interp_.call("ttk::button", top + ".buttons.ok", "-text", "OK", "-command", ok.name());
  interp_.call("ttk::button", top + ".buttons.cancel", "-text", "Cancel", "-command", cancel.name());
  interp_.call("pack", top + ".prompt", "-side", "top", "-anchor", "w", "-padx", 10, "-pady", Word::List{10, 4});
  interp_.call("pack", top + ".entry", "-side", "top", "-fill", "x", "-padx", 10);
  interp_.call("pack", top + ".buttons", "-side", "top", "-anchor", "e", "-padx", 10, "-pady", 10);
  interp_.call("pack", top + ".buttons.cancel", "-side", "right");
  interp_.call("pack", top + ".buttons.ok", "-side", "right", "-padx", Word::List{0, 6});
  auto b1 = interp_.bind(top, "<Return>", {}, [&] { done.set(1); });
  auto b2 = interp_.bind(top, "<Escape>", {}, [&] { done.set(2); });
  interp_.call("wm", "protocol", top, "WM_DELETE_WINDOW", cancel.name());
  place_centred(interp_, top, p.parent);
  // The initial text is selected, so typing replaces it.
  interp_.call(top + ".entry", "selection", "range", 0, "end");
  interp_.call("focus", top + ".entry");
  interp_.try_call("grab", "set", top);
  while (done.get() == 0 && interp_.call("winfo", "exists", top).to_bool()) interp_.call("vwait", done.name());
  // Anything but OK gives none, including a window destroyed elsewhere while done is still 0. The
  // text is read before the window is destroyed.
  const bool accepted = done.get() == 1;
  const std::string value = text.get();
  interp_.try_call("grab", "release", top);
  interp_.try_call("destroy", top);
  if (!accepted) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------- ScriptedDialogs

std::optional<std::string> ScriptedDialogs::next() {
  // Answers are used in order, one per request; once the queue is empty every request gets none.
  if (answers.empty()) return std::nullopt;
  auto a = answers.front();
  answers.pop_front();
  return a;
}

std::string ScriptedDialogs::message(const MessageBox& box) {
  // Records the request first, so `asked` holds every box even after the scripted answers run out.
  asked.push_back({"message", box.title, box.message, box.kind});
  auto a = next();
  // An empty queue gives the kind's default answer, so a script need only supply the answers it
  // cares about.
  return a ? *a : default_answer(box.kind);
}

std::optional<std::string> ScriptedDialogs::open_file(const FileDialog& d) {
  asked.push_back({"open_file", d.title, d.initial_dir});
  return next();
}

std::optional<std::string> ScriptedDialogs::save_file(const FileDialog& d) {
  // Records the initial file name here, where the open and folder requests record the initial
  // folder.
  asked.push_back({"save_file", d.title, d.initial_file});
  return next();
}

std::optional<std::string> ScriptedDialogs::choose_folder(const FileDialog& d) {
  asked.push_back({"choose_folder", d.title, d.initial_dir});
  return next();
}

std::optional<std::string> ScriptedDialogs::ask_text(const TextPrompt& p) {
  asked.push_back({"ask_text", p.title, p.prompt});
  return next();
}

Dialogs& dialogs() {
  // With nothing installed, a ScriptedDialogs is installed with a warning, so callers without a
  // window get default answers and no file choices. From then on has_dialogs() is true.
  auto& d = installed();
  if (!d) {
    log::get("vantor.tk")->warn("no dialogs installed; answering with defaults");
    d = std::make_shared<ScriptedDialogs>();
  }
  return *d;
}

bool has_dialogs() { return installed() != nullptr; }

// Replaces any earlier instance. Passing null makes the next dialogs() call warn and install a
// scripted one again.
void set_dialogs(std::shared_ptr<Dialogs> d) { installed() = std::move(d); }

}  // namespace vantor::tk
