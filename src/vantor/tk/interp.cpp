/*
 * Wraps a Tcl interpreter with Tk loaded for C++ callers. It converts text across Tcl's two-byte
 * NUL, holds Tcl objects by reference count, and turns C++ callables into Tcl commands, event
 * bindings, timers and traced global variables. Interp owns the raw interpreter and a shared life
 * flag; Timer and Var states keep a weak copy of that flag and check it before touching Tcl, so
 * handles that outlive the Interp do nothing. Every Tcl call must come from the thread that built
 * the Interp, and check_thread throws otherwise. Script calls go through call_words, which turns
 * Tcl errors into TclError, while exceptions inside callbacks become Tcl errors or queued
 * background errors.
 */
#include "vantor/tk/interp.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>

#include <tcl.h>
#include <tk.h>

#include <fmt/format.h>

#include "vantor/log.h"

namespace vantor::tk {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  // Built once, on the first call, and shared by every later call.
  static auto l = log::get("vantor.tk");
  return l;
}

// Tcl keeps NUL as the two bytes C0 80 in its strings.
std::string tcl_to_utf8(const char* s, int n) {
  // The output never grows past n bytes, so n is an upper bound for the reserve; for example
  // "a\xC0\x80b" (4 bytes) becomes "a", NUL, "b" (3 bytes).
  std::string out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The i + 1 < n test keeps a trailing lone C0 from reading past the end; such a byte is copied
    // as it is.
    if (static_cast<unsigned char>(s[i]) == 0xC0 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0x80) {
      out.push_back('\0');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string interp_result(Tcl_Interp* ip) { return Interp::to_text(Tcl_GetObjResult(ip)); }

}  // namespace

// ---------------------------------------------------------------- Obj

Obj::Obj(Tcl_Obj* obj) : obj_(obj) {
  // A null pointer is allowed and gives an empty Obj whose str() is "".
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(const Obj& other) : obj_(other.obj_) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(Obj&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
// Taking the argument by value covers both copy and move; the old object is released when `other`
// is destroyed after the swap.
Obj& Obj::operator=(Obj other) noexcept {
  std::swap(obj_, other.obj_);
  return *this;
}
Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}
std::string Obj::str() const { return obj_ ? Interp::to_text(obj_) : std::string(); }

// ---------------------------------------------------------------- Word

Word::Word(const std::vector<std::string>& list) {
  List words;
  words.reserve(list.size());
  for (const auto& s : list) words.emplace_back(s);
  v_ = std::move(words);
}

// Each alternative gives a new object, except the Obj alternative, which hands back the object it
// already holds; a List builds its Tcl list by recursing on each element.
Tcl_Obj* Word::make() const {
  struct Maker {
    Tcl_Obj* operator()(const std::string& s) const { return Interp::from_text(s); }
    Tcl_Obj* operator()(int64_t i) const { return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(i)); }
    Tcl_Obj* operator()(double d) const { return Tcl_NewDoubleObj(d); }
    Tcl_Obj* operator()(const List& l) const {
      Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
      for (const auto& w : l) Tcl_ListObjAppendElement(nullptr, list, w.make());
      return list;
    }
    Tcl_Obj* operator()(const Obj& o) const { return o ? o.get() : Tcl_NewObj(); }
  };
  return std::visit(Maker{}, v_);
}

// ---------------------------------------------------------------- Result

std::string Result::str() const { return obj_.str(); }

int64_t Result::to_int() const {
  Tcl_WideInt v = 0;
  // Passing the interpreter, when there is one, lets Tcl leave its own error message; an empty Obj
  // is an error as well, not zero.
  if (!obj_ || Tcl_GetWideIntFromObj(interp_ ? interp_->raw() : nullptr, obj_.get(), &v) != TCL_OK)
    throw TclError(fmt::format("expected an integer but got \"{}\"", str()));
  return static_cast<int64_t>(v);
}

double Result::to_double() const {
  double v = 0;
  if (!obj_ || Tcl_GetDoubleFromObj(nullptr, obj_.get(), &v) != TCL_OK)
    throw TclError(fmt::format("expected a number but got \"{}\"", str()));
  return v;
}

bool Result::to_bool() const {
  int v = 0;
  if (!obj_ || Tcl_GetBooleanFromObj(nullptr, obj_.get(), &v) != TCL_OK)
    throw TclError(fmt::format("expected a boolean but got \"{}\"", str()));
  return v != 0;
}

std::vector<std::string> Result::to_list() const {
  std::vector<std::string> out;
  // An empty Obj reads as an empty list rather than an error; each element goes through to_text,
  // so a C0 80 pair comes back as NUL.
  if (!obj_) return out;
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, obj_.get(), &n, &items) != TCL_OK)
    throw TclError(fmt::format("expected a list but got \"{}\"", str()));
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(Interp::to_text(items[i]));
  return out;
}

// ---------------------------------------------------------------- Command

struct Command::State {
  Tcl_Interp* raw = nullptr;
  // Tcl's handle for the command, used to delete it; cleared by command_deleted.
  Tcl_Command token = nullptr;
  std::string name;
  Interp::Handler fn;
  // Becomes false once Tcl deletes the command, by any route.
  bool alive = false;
};

namespace {

int command_trampoline(ClientData cd, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  // Keep the state (and the handler) alive for the call even if the handler
  // deletes its own command.
  std::shared_ptr<Command::State> state = *static_cast<std::shared_ptr<Command::State>*>(cd);
  // The first word is the command's own name, so it is skipped; the objc > 0 test keeps the
  // reserve from underflowing.
  Args args;
  args.reserve(objc > 0 ? static_cast<size_t>(objc - 1) : 0);
  for (int i = 1; i < objc; ++i) args.push_back(Interp::to_text(objv[i]));
  try {
    std::string r = state->fn(args);
    // kBreak is passed to Tcl as a break rather than as text, for example to stop the rest of a
    // binding chain.
    if (r == kBreak) return TCL_BREAK;
    Tcl_SetObjResult(ip, Interp::from_text(r));
    return TCL_OK;
  } catch (const std::exception& e) {
    // Any exception becomes the Tcl error result, so a C++ throw never crosses into Tcl's C
    // frames.
    Tcl_SetObjResult(ip, Interp::from_text(e.what()));
  } catch (...) {
    Tcl_SetObjResult(ip, Interp::from_text("unknown C++ exception"));
  }
  return TCL_ERROR;
}

void command_deleted(ClientData cd) {
  // Tcl calls this whenever the command goes, through reset, a Tcl-side rename or interpreter
  // deletion. It marks the state dead so reset never deletes twice, and it frees the heap holder
  // that register_command gave Tcl.
  auto* holder = static_cast<std::shared_ptr<Command::State>*>(cd);
  (*holder)->alive = false;
  (*holder)->token = nullptr;
  delete holder;
}

}  // namespace

Command& Command::operator=(Command&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

Command::~Command() { reset(); }

const std::string& Command::name() const {
  static const std::string empty;
  return state_ ? state_->name : empty;
}

bool Command::alive() const { return state_ && state_->alive; }

void Command::reset() {
  // Deleting the command runs command_deleted, which sets alive to false; a trampoline call still
  // in progress keeps its own copy of the state.
  if (state_ && state_->alive && state_->token) Tcl_DeleteCommandFromToken(state_->raw, state_->token);
  state_.reset();
}

// ---------------------------------------------------------------- Binding

Binding& Binding::operator=(Binding&& other) noexcept {
  if (this != &other) {
    reset();
    interp_ = std::exchange(other.interp_, nullptr);
    tag_ = std::move(other.tag_);
    event_ = std::move(other.event_);
    script_ = std::move(other.script_);
    command_ = std::move(other.command_);
  }
  return *this;
}

Binding::~Binding() { reset(); }

void Binding::reset() {
  // Example: with current "foo 1\nvtr_cmd3 %x" and script_ "vtr_cmd3 %x", rest becomes "foo 1".
  // Lines are compared after stripping leading spaces but kept verbatim, and empty lines are
  // dropped. The tag is rebound only if our line was found; errors are swallowed.
  if (interp_ && command_.alive()) {
    // Take our line out of the tag's script (others may have added theirs
    // before or after it); a widget that is gone took its bindings with it.
    try {
      const std::string current = interp_->call("bind", tag_, event_).str();
      std::string rest;
      bool found = false;
      size_t start = 0;
      // Using <= lets the segment after the last newline be read; after it, start moves past the
      // end and the loop stops.
      while (start <= current.size()) {
        size_t end = current.find('\n', start);
        if (end == std::string::npos) end = current.size();
        std::string line = current.substr(start, end - start);
        while (!line.empty() && line.front() == ' ') line.erase(0, 1);
        if (line == script_) {
          found = true;
        } else if (!line.empty()) {
          if (!rest.empty()) rest += '\n';
          rest += current.substr(start, end - start);
        }
        start = end + 1;
      }
      // An empty rest hands Tk an empty script, which removes the binding altogether.
      if (found) interp_->call("bind", tag_, event_, rest);
    } catch (const std::exception&) {
    }
  }
  // The command is deleted only after its line has left the script, so the binding never names a
  // missing command.
  command_.reset();
  interp_ = nullptr;
}

// ---------------------------------------------------------------- Timer

struct Timer::State {
  Tcl_Interp* raw = nullptr;
  // Used only for ordinary timers; idle calls are cancelled by procedure and state instead.
  Tcl_TimerToken token = nullptr;
  bool idle = false;
  // True from scheduling until the callback runs or the timer is disarmed.
  bool pending = false;
  std::function<void()> fn;
  // A weak copy of the Interp's life flag; a dead or false flag means the callback is dropped.
  std::weak_ptr<bool> life;
};

namespace {

void run_timer(Timer::State* s) {
  // Clearing pending first makes a cancel from inside fn a no-op, and moving fn out lets its state
  // be freed while it runs.
  s->pending = false;
  s->token = nullptr;
  auto fn = std::move(s->fn);
  s->fn = nullptr;
  // `s` may be freed by fn (its handle destroyed): use only locals below.
  Tcl_Interp* raw = s->raw;
  auto life = s->life.lock();
  // Once the interpreter is gone the callback is discarded unrun.
  if (!life || !*life) return;
  try {
    if (fn) fn();
  } catch (const std::exception& e) {
    Tcl_SetObjResult(raw, Interp::from_text(e.what()));
    // This hands the error to bgerror, which the Interp constructor routes to
    // report_background_error.
    Tcl_BackgroundException(raw, TCL_ERROR);
  } catch (...) {
    Tcl_SetObjResult(raw, Interp::from_text("unknown C++ exception"));
    Tcl_BackgroundException(raw, TCL_ERROR);
  }
}

void timer_proc(ClientData cd) { run_timer(static_cast<Timer::State*>(cd)); }

// Takes a pending timer off Tcl's queues; its callback is dropped.
void disarm(Timer::State& s) {
  // A timer that already ran or was cancelled is no longer on Tcl's queues, so there is nothing to
  // remove.
  if (!s.pending) return;
  if (s.idle)
    Tcl_CancelIdleCall(timer_proc, &s);
  else
    Tcl_DeleteTimerHandler(s.token);
  s.pending = false;
  // Dropping fn releases whatever it captured now rather than when the handle goes.
  s.fn = nullptr;
}

}  // namespace

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

// Destroying a Timer cancels its callback, so a caller must keep the handle for the callback to
// run.
Timer::~Timer() { cancel(); }

void Timer::cancel() {
  if (state_) disarm(*state_);
  state_.reset();
}

bool Timer::pending() const { return state_ && state_->pending; }

// ---------------------------------------------------------------- Var

template <class T>
struct Var<T>::State {
  Interp* interp = nullptr;
  // A weak copy of the Interp's life flag, checked before each use of interp.
  std::weak_ptr<bool> life;
  std::string name;
  std::function<void(const T&)> on_write;
  // True only while Tcl holds our trace, so reset never removes a trace that is absent.
  bool traced = false;
};

namespace {

template <class T>
T read_var(Tcl_Interp* raw, const std::string& name) {
  Tcl_Obj* obj = Tcl_GetVar2Ex(raw, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  // A missing variable, for example after Tcl unsets it, reads as T{}.
  if (!obj) return T{};
  if constexpr (std::is_same_v<T, std::string>) {
    return Interp::to_text(obj);
  } else if constexpr (std::is_same_v<T, bool>) {
    int v = 0;
    return Tcl_GetBooleanFromObj(nullptr, obj, &v) == TCL_OK && v != 0;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    Tcl_WideInt v = 0;
    if (Tcl_GetWideIntFromObj(nullptr, obj, &v) == TCL_OK) return static_cast<int64_t>(v);
    // A spin box may write "3.0"; a number no 64-bit integer holds ("1e300",
    // "Inf") reads as not a number at all.
    double d = 0;
    // Truncates toward zero, so "3.7" gives 3 and "-2.5" gives -2; only values strictly between
    // -2^63 and 2^63 are cast, which keeps the conversion defined.
    if (Tcl_GetDoubleFromObj(nullptr, obj, &d) == TCL_OK && d > -0x1p63 && d < 0x1p63) return static_cast<int64_t>(d);
    return 0;
  } else {
    double v = 0;
    return Tcl_GetDoubleFromObj(nullptr, obj, &v) == TCL_OK ? v : 0.0;
  }
}

template <class T>
char* var_trace(ClientData cd, Tcl_Interp* raw, const char*, const char*, int flags) {
  // The state pointer stays valid only because reset removes the trace before it frees the state.
  auto* state = static_cast<typename Var<T>::State*>(cd);
  if (flags & TCL_TRACE_UNSETS) {
    // Tcl removes the trace with the variable.
    if (flags & TCL_TRACE_DESTROYED) state->traced = false;
    return nullptr;
  }
  if ((flags & TCL_TRACE_WRITES) && state->on_write) {
    try {
      // The handler sees the value read back from Tcl, so writes from widgets and from set() both
      // arrive as T, parsed by read_var's rules.
      auto fn = state->on_write;  // the handler may replace itself
      fn(read_var<T>(raw, state->name));
    } catch (const std::exception& e) {
      // A throwing handler is reported as a background error tagged with the variable name and
      // does not abort the write.
      if (state->interp) state->interp->report_background_error("variable trace of " + state->name + ": " + e.what());
    }
  }
  return nullptr;
}

template <class T>
Tcl_Obj* var_obj(const T& v) {
  // Gives a new object of the Tcl type that read_var expects back for T.
  if constexpr (std::is_same_v<T, std::string>)
    return Interp::from_text(v);
  else if constexpr (std::is_same_v<T, bool>)
    return Tcl_NewBooleanObj(v ? 1 : 0);
  else if constexpr (std::is_same_v<T, int64_t>)
    return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v));
  else
    return Tcl_NewDoubleObj(v);
}

}  // namespace

template <class T>
Var<T>::Var(Interp& interp, T initial) : state_(std::make_shared<State>()) {
  interp.check_thread();
  state_->interp = &interp;
  state_->life = interp.life_;
  // A counter-based global name such as "::vtr_var7", so two Vars never share a variable.
  state_->name = "::" + interp.unique_name("vtr_var");
  // The initial value is written before the trace exists, so it never reaches on_write.
  Tcl_SetVar2Ex(interp.raw(), state_->name.c_str(), nullptr, var_obj(initial), TCL_GLOBAL_ONLY);
  if (Tcl_TraceVar2(interp.raw(), state_->name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                    var_trace<T>, state_.get()) == TCL_OK)
    state_->traced = true;
}

template <class T>
Var<T>& Var<T>::operator=(Var&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

template <class T>
Var<T>::~Var() {
  reset();
}

template <class T>
void Var<T>::reset() {
  if (!state_) return;
  auto life = state_->life.lock();
  // When the interpreter is gone, only the C++ state is dropped.
  if (life && *life) {
    Tcl_Interp* raw = state_->interp->raw();
    // The trace is removed before the unset, so unsetting never calls var_trace with a state about
    // to be freed.
    if (state_->traced)
      Tcl_UntraceVar2(raw, state_->name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                      var_trace<T>, state_.get());
    state_->traced = false;
    Tcl_UnsetVar2(raw, state_->name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  }
  state_.reset();
}

template <class T>
const std::string& Var<T>::name() const {
  static const std::string empty;
  return state_ ? state_->name : empty;
}

template <class T>
T Var<T>::get() const {
  if (!state_) return T{};
  auto life = state_->life.lock();
  // An empty handle or a dead interpreter reads as T{}; otherwise check_thread may throw.
  if (!life || !*life) return T{};
  state_->interp->check_thread();
  return read_var<T>(state_->interp->raw(), state_->name);
}

template <class T>
void Var<T>::set(const T& value) {
  if (!state_) return;
  auto life = state_->life.lock();
  if (!life || !*life) return;
  state_->interp->check_thread();
  // Setting from C++ also fires the write trace, so on_write runs for it too.
  Tcl_SetVar2Ex(state_->interp->raw(), state_->name.c_str(), nullptr, var_obj(value), TCL_GLOBAL_ONLY);
}

template <class T>
void Var<T>::on_write(std::function<void(const T&)> fn) {
  if (state_) state_->on_write = std::move(fn);
}

// The template's member definitions live only here, so these four types are the only ones that
// link.
template class Var<bool>;
template class Var<int64_t>;
template class Var<double>;
template class Var<std::string>;

// ---------------------------------------------------------------- Marks

struct Marks::Impl {
  struct Watch {
    // Lets the destroy handler find the maps to erase from and the key to erase.
    Impl* impl;
    std::string path;
    Tk_Window win;
  };
  Interp* interp;
  // Widget path to its key/value marks.
  std::unordered_map<std::string, std::map<std::string, std::string>> marks;
  std::unordered_map<std::string, std::unique_ptr<Watch>> watches;

  static void on_event(ClientData cd, XEvent* ev) {
    if (ev->type != DestroyNotify) return;
    auto* w = static_cast<Watch*>(cd);
    Impl* impl = w->impl;
    // Every one of our handlers for a window is removed before its Watch is freed.
    Tk_DeleteEventHandler(w->win, StructureNotifyMask, on_event, w);
    // The path is copied because erasing the watch frees w, and w->path with it.
    const std::string path = w->path;
    impl->marks.erase(path);
    impl->watches.erase(path);  // frees w
  }
};

Marks::Marks(Interp& interp) : impl_(std::make_unique<Impl>()) { impl_->interp = &interp; }

Marks::~Marks() {
  // Windows that still exist keep their handlers, so these are removed to keep Tk from calling
  // on_event with a freed Watch.
  for (auto& [path, w] : impl_->watches) Tk_DeleteEventHandler(w->win, StructureNotifyMask, Impl::on_event, w.get());
}

void Marks::set(const std::string& path, const std::string& key, const std::string& value) {
  Tcl_Interp* raw = impl_->interp->raw();
  Tk_Window main = Tk_MainWindow(raw);
  if (!main) return;
  // Only the first mark on a path looks up the window and installs a destroy watch; later marks
  // reuse it.
  if (!impl_->watches.count(path)) {
    Tk_Window win = Tk_NameToWindow(raw, path.c_str(), main);
    if (!win) {
      // Tk_NameToWindow leaves an error in the result; it is cleared, and the mark is dropped
      // rather than thrown.
      Tcl_ResetResult(raw);
      logger()->debug("mark {} on a widget that does not exist: {}", key, path);
      return;
    }
    auto w = std::make_unique<Impl::Watch>(Impl::Watch{impl_.get(), path, win});
    Tk_CreateEventHandler(win, StructureNotifyMask, Impl::on_event, w.get());
    impl_->watches.emplace(path, std::move(w));
  }
  impl_->marks[path][key] = value;
}

void Marks::clear(const std::string& path, const std::string& key) {
  auto it = impl_->marks.find(path);
  // The path's entry and its watch stay, even when no keys remain.
  if (it != impl_->marks.end()) it->second.erase(key);
}

std::optional<std::string> Marks::get(const std::string& path, const std::string& key) const {
  auto it = impl_->marks.find(path);
  if (it == impl_->marks.end()) return std::nullopt;
  auto k = it->second.find(key);
  if (k == it->second.end()) return std::nullopt;
  return k->second;
}

// Counts paths that have an entry, including one whose keys were all cleared.
size_t Marks::size() const { return impl_->marks.size(); }

// ---------------------------------------------------------------- Interp

std::string Interp::to_text(Tcl_Obj* obj) {
  int n = 0;
  const char* s = Tcl_GetStringFromObj(obj, &n);
  return tcl_to_utf8(s, n);
}

Tcl_Obj* Interp::from_text(std::string_view s) {
  // The fast path copies text with no NUL as is; otherwise each NUL becomes C0 80, so "a\0b"
  // becomes 4 bytes.
  if (s.find('\0') == std::string_view::npos) return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
  std::string t;
  t.reserve(s.size() + 4);
  for (char c : s) {
    if (c == '\0')
      t.append("\xC0\x80");
    else
      t.push_back(c);
  }
  return Tcl_NewStringObj(t.data(), static_cast<int>(t.size()));
}

Interp::Interp(const char* argv0) : thread_(std::this_thread::get_id()), life_(std::make_shared<bool>(true)) {
  Tcl_FindExecutable(argv0);
  interp_ = Tcl_CreateInterp();
  // A failed Tcl_Init only warns; a failed Tk_Init clears the life flag and deletes the
  // interpreter before throwing, so no handle sees it alive.
  if (Tcl_Init(interp_) != TCL_OK) logger()->warn("Tcl_Init: {}", interp_result(interp_));
  if (Tk_Init(interp_) != TCL_OK) {
    std::string msg = interp_result(interp_);
    *life_ = false;
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError("cannot start Tk: " + msg);
  }
  marks_ = std::make_unique<Marks>(*this);
  // Registering under these names takes over Tcl's bgerror and exit: background errors are
  // collected, and a script's exit calls the handler or destroys the root instead of ending the
  // process.
  bgerror_cmd_ = register_command(
      [this](const Args& a) -> std::string {
        report_background_error(a.empty() ? std::string("unknown error") : a[0]);
        return {};
      },
      "bgerror");
  exit_cmd_ = register_command(
      [this](const Args&) -> std::string {
        if (exit_handler_) {
          // The handler is copied so that replacing it from inside the call cannot free the
          // running function.
          auto fn = exit_handler_;
          fn();
        } else if (Tk_MainWindow(interp_)) {
          // Destroying the root makes Tk_MainWindow null, which ends mainloop.
          call("destroy", ".");
        }
        return {};
      },
      "exit");
}

Interp::~Interp() {
  if (!interp_) return;
  // Pending timers are disarmed first so none can fire while the windows are torn down.
  for (auto& w : timers_)
    if (auto s = w.lock()) disarm(*s);
  if (Tk_MainWindow(interp_)) {
    Tcl_Obj* words[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
    for (auto* w : words) Tcl_IncrRefCount(w);
    // This calls Tcl directly, not through call, so an error here is ignored rather than thrown
    // from the destructor.
    Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
    for (auto* w : words) Tcl_DecrRefCount(w);
  }
  // Slot data goes while Tcl still runs; anything it creates on the way out
  // goes with the members below.
  std::exchange(slots_, {}).clear();
  // Marks go before the commands and the interpreter, removing their Tk event handlers while Tk is
  // still running.
  marks_.reset();
  bgerror_cmd_.reset();
  exit_cmd_.reset();
  *life_ = false;
  Tcl_DeleteInterp(interp_);
  interp_ = nullptr;
}

void Interp::check_thread() const {
  // Thrown as std::logic_error, not TclError.
  if (std::this_thread::get_id() != thread_) throw std::logic_error("Tcl called from a thread other than the Tk thread");
}

Result Interp::call_words(const std::vector<Word>& words) {
  check_thread();
  if (words.empty()) throw TclError("empty command");
  ++calls_;
  std::vector<Obj> objs;
  objs.reserve(words.size());
  std::vector<Tcl_Obj*> raw;
  raw.reserve(words.size());
  for (const auto& w : words) {
    // Each word's object is held by an Obj until the call returns, so Tcl cannot free it during
    // evaluation.
    objs.emplace_back(w.make());
    raw.push_back(objs.back().get());
  }
  const int code = Tcl_EvalObjv(interp_, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL);
  // The result is referenced at once, before anything else can replace it in the interpreter.
  Obj result(Tcl_GetObjResult(interp_));
  // Only TCL_ERROR throws; break, continue and return codes come back as ordinary results.
  if (code == TCL_ERROR) {
    std::string msg = result.str();
    Tcl_ResetResult(interp_);
    throw TclError(msg);
  }
  return Result(this, std::move(result));
}

void Interp::log_ignored(const char* what) const { logger()->debug("ignored Tk error: {}", what); }

// One counter serves every prefix, so the names run "vtr_cmd1", "vtr_var2", and so on.
std::string Interp::unique_name(std::string_view prefix) { return fmt::format("{}{}", prefix, ++counter_); }

Command Interp::register_command(Handler fn, std::string name) {
  check_thread();
  auto state = std::make_shared<Command::State>();
  state->raw = interp_;
  state->name = name.empty() ? unique_name("vtr_cmd") : std::move(name);
  state->fn = std::move(fn);
  // Tcl owns this heap holder and frees it in command_deleted; a given name replaces any existing
  // command of that name.
  auto* holder = new std::shared_ptr<Command::State>(state);
  state->token = Tcl_CreateObjCommand(interp_, state->name.c_str(), command_trampoline, holder, command_deleted);
  state->alive = true;
  return Command(std::move(state));
}

Binding Interp::make_binding(const std::string& tag, const std::string& event, const std::vector<std::string>& fields,
                             Command cmd, bool add) {
  // The script holds only the command name (ours, plain letters and digits)
  // and %-fields, which Tk substitutes as proper list elements.
  std::string script = cmd.name();
  for (const auto& f : fields) {
    // Only two-character fields like "%x" or "%K" are allowed, giving a script such as "vtr_cmd4
    // %x %y".
    if (f.size() != 2 || f[0] != '%' || !std::isalpha(static_cast<unsigned char>(f[1])))
      throw std::invalid_argument("not a binding field: " + f);
    script += " " + f;
  }
  // A leading "+" appends to the existing binding rather than replacing it; the Binding keeps the
  // script without "+", which is the line that reset looks for.
  call("bind", tag, event, add || is_shared_tag(tag) ? "+" + script : script);
  Binding b;
  b.interp_ = this;
  b.tag_ = tag;
  b.event_ = event;
  b.script_ = script;
  b.command_ = std::move(cmd);
  return b;
}

bool Interp::is_shared_tag(const std::string& tag) {
  // Tags that are not widget paths, such as class names or "all", and the root "." are treated as
  // shared by other code.
  if (tag.empty() || tag.front() != '.' || tag == ".") return true;
  const auto exists = try_call("winfo", "exists", tag);
  if (!exists || !exists->to_bool()) return false;
  const auto top = try_call("winfo", "toplevel", tag);
  // A toplevel's path also tags every widget inside it, so ".main" counts as shared while
  // ".main.f" does not; a missing widget is not shared.
  return top && top->str() == tag;
}

Timer Interp::after(int ms, std::function<void()> fn) { return schedule(false, ms, std::move(fn)); }

Timer Interp::after_idle(std::function<void()> fn) { return schedule(true, 0, std::move(fn)); }

Timer Interp::schedule(bool idle, int ms, std::function<void()> fn) {
  check_thread();
  auto s = std::make_shared<Timer::State>();
  s->raw = interp_;
  s->fn = std::move(fn);
  s->life = life_;
  s->idle = idle;
  s->pending = true;
  if (idle)
    Tcl_DoWhenIdle(timer_proc, s.get());
  else
    s->token = Tcl_CreateTimerHandler(std::max(ms, 0), timer_proc, s.get());
  // Expired weak pointers are pruned on each call, so the list holds only timers whose handles
  // still exist, which is what the destructor disarms.
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](auto& w) { return w.expired(); }), timers_.end());
  timers_.push_back(s);
  return Timer(std::move(s));
}

void Interp::update() { call("update"); }
void Interp::update_idletasks() { call("update", "idletasks"); }

void Interp::mainloop() {
  check_thread();
  while (Tk_MainWindow(interp_) != nullptr) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

bool Interp::alive() const { return interp_ && Tk_MainWindow(interp_) != nullptr; }

void Interp::report_background_error(const std::string& message) {
  logger()->error("background error: {}", message);
  // Errors accumulate until take_background_errors drains them.
  background_errors_.push_back(message);
}

std::vector<std::string> Interp::take_background_errors() { return std::exchange(background_errors_, {}); }

void Interp::set_exit_handler(std::function<void()> fn) { exit_handler_ = std::move(fn); }

std::vector<std::string> key_cases(std::string_view event) {
  // Example: "<Control-s>" gives {"<Control-s>", "<Control-S>"}; "<Return>" and "<Control-1>" come
  // back alone, because 'n' follows 'r' and '1' is not a letter.
  std::vector<std::string> out{std::string(event)};
  // "<...-x>": the key is one ASCII letter after the last dash (or the "<").
  if (event.size() < 3 || event.front() != '<' || event.back() != '>') return out;
  const char key = event[event.size() - 2];
  const char before = event[event.size() - 3];
  if (!std::isalpha(static_cast<unsigned char>(key)) || (before != '-' && before != '<')) return out;
  std::string other(event);
  other[other.size() - 2] = static_cast<char>(std::isupper(static_cast<unsigned char>(key))
                                                  ? std::tolower(static_cast<unsigned char>(key))
                                                  : std::toupper(static_cast<unsigned char>(key)));
  out.push_back(std::move(other));
  return out;
}

}  // namespace vantor::tk
