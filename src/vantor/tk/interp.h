#pragma once
// The Tk layer: one Tcl interpreter with Tk, and the only code of Brimlow that
// touches the Tcl/Tk C API.
//
// Every Tcl command is a list of words evaluated with Tcl_EvalObjv; no script
// is ever pasted together from text, so no SET, entry or file name can change
// what runs. C++ callbacks are registered Tcl commands that own a
// std::function; exceptions thrown in them never cross the C API: they become
// Tcl errors, reported through `bgerror`, which logs them.
//
// All calls must come from the thread that created the interpreter (the Tk
// thread); a call from another thread throws std::logic_error.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace vantor::tk {

// A Tcl command failed (TCL_ERROR); what() is Tcl's message.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns one reference to a Tcl_Obj (raised on construction, dropped on
// destruction, also on failure paths).
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* obj);  // takes a new reference
  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(Obj other) noexcept;
  ~Obj();

  Tcl_Obj* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

  // Text of the value, with Tcl's internal NUL (C0 80) turned back into '\0'.
  std::string str() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

// One word of a command: text, an integer, a double, a nested list, or a
// ready Tcl value.
class Word {
 public:
  using List = std::vector<Word>;
  Word(std::string_view s) : v_(std::string(s)) {}
  Word(const std::string& s) : v_(s) {}
  Word(std::string&& s) : v_(std::move(s)) {}
  Word(const char* s) : v_(std::string(s)) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>, int> = 0>
  Word(I i) : v_(static_cast<int64_t>(i)) {}
  Word(double d) : v_(d) {}
  Word(bool b) : v_(static_cast<int64_t>(b ? 1 : 0)) {}
  Word(List list) : v_(std::move(list)) {}
  Word(std::initializer_list<Word> list) : v_(List(list)) {}
  Word(const std::vector<std::string>& list);
  Word(Obj obj) : v_(std::move(obj)) {}

  // A new Tcl value (reference count 0) for this word.
  Tcl_Obj* make() const;

 private:
  std::variant<std::string, int64_t, double, List, Obj> v_;
};

class Interp;

// The result of a command, readable as text, integer, double, boolean or list.
class Result {
 public:
  Result() = default;
  Result(Interp* interp, Obj obj) : interp_(interp), obj_(std::move(obj)) {}
  std::string str() const;
  int64_t to_int() const;           // throws TclError when not an integer
  double to_double() const;         // throws TclError when not a number
  bool to_bool() const;             // Tcl's boolean forms; throws TclError
  std::vector<std::string> to_list() const;  // throws TclError when not a list
  const Obj& obj() const { return obj_; }
  operator std::string() const { return str(); }

 private:
  Interp* interp_ = nullptr;
  Obj obj_;
};

// Arguments a registered command receives (words after the command name).
using Args = std::vector<std::string>;

// The text a callback returns to stop later bindings of an event.
inline constexpr std::string_view kBreak = "break";

// A key event and, when its key is a letter, the same event with the letter in
// the other case ("<Control-o>" gives "<Control-o>" and "<Control-O>"), so
// that a shortcut also works with Caps Lock on. Other events come back alone.
std::vector<std::string> key_cases(std::string_view event);

// A registered Tcl command owning its handler. Move-only. Destroying the
// handle deletes the command; if the interpreter goes first, Tcl's delete
// proc frees the handler and the handle becomes inert.
class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  Command(Command&&) noexcept = default;
  Command& operator=(Command&& other) noexcept;
  ~Command();

  // The command's unique name ("" for an empty handle).
  const std::string& name() const;
  bool alive() const;
  void reset();

  struct State;

 private:
  friend class Interp;
  explicit Command(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A binding of a tag (a widget path, a class or "all") to an event. Move-only;
// destroying it deletes its command and takes its own line out of the tag's
// binding script, leaving the bindings of others in place.
class Binding {
 public:
  Binding() = default;
  Binding(Binding&&) noexcept = default;
  Binding& operator=(Binding&& other) noexcept;
  ~Binding();
  void reset();
  const std::string& command_name() const { return command_.name(); }

 private:
  friend class Interp;
  Interp* interp_ = nullptr;
  std::string tag_, event_, script_;
  Command command_;
};

// A pending timer (after ms, or when idle). Move-only; destroying or
// cancelling it before it fires means the callback never runs.
class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  ~Timer();
  void cancel();
  bool pending() const;

  struct State;

 private:
  friend class Interp;
  explicit Timer(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// A Tcl variable with a unique global name, unset when its owner goes.
// `on_write` runs after each write (from Tcl or from set()), never after the
// variable is unset or the handle is destroyed.
template <class T>
class Var {
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int64_t> || std::is_same_v<T, double> ||
                std::is_same_v<T, std::string>);

 public:
  Var() = default;
  Var(Interp& interp, T initial);
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  Var(Var&&) noexcept = default;
  Var& operator=(Var&& other) noexcept;
  ~Var();

  const std::string& name() const;
  T get() const;  // the current value; a value of the wrong type reads as T{}
  void set(const T& value);
  void on_write(std::function<void(const T&)> fn);
  void reset();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

using BoolVar = Var<bool>;
using IntVar = Var<int64_t>;
using DoubleVar = Var<double>;
using StringVar = Var<std::string>;

// Marks the theming and the views hang on widgets ("keep my colours", a
// role), keyed by widget path and cleared when the widget is destroyed.
class Marks {
 public:
  void set(const std::string& path, const std::string& key, const std::string& value = "1");
  void clear(const std::string& path, const std::string& key);
  std::optional<std::string> get(const std::string& path, const std::string& key) const;
  bool has(const std::string& path, const std::string& key) const { return get(path, key).has_value(); }
  size_t size() const;

  struct Impl;
  explicit Marks(Interp& interp);
  ~Marks();
  Marks(const Marks&) = delete;
  Marks& operator=(const Marks&) = delete;

 private:
  std::unique_ptr<Impl> impl_;
};

class Interp {
 public:
  // Creates the interpreter and loads Tk (the root "." of class "Tk").
  // `argv0` is given to Tcl_FindExecutable. Throws TclError when Tk cannot
  // start (no display, say).
  explicit Interp(const char* argv0 = nullptr);
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Evaluates one command whose words are the arguments.
  template <class... A>
  Result call(A&&... words) {
    return call_words(std::initializer_list<Word>{Word(std::forward<A>(words))...});
  }
  Result call_words(const std::vector<Word>& words);
  Result call_words(std::initializer_list<Word> words) { return call_words(std::vector<Word>(words)); }

  // Like call, but failures give none (logged at debug level).
  template <class... A>
  std::optional<Result> try_call(A&&... words) {
    try {
      return call(std::forward<A>(words)...);
    } catch (const TclError& e) {
      log_ignored(e.what());
      return std::nullopt;
    }
  }

  // Registers `fn` under a fresh unique name. `fn` takes `const Args&` or
  // nothing and returns void or text (the command's result; kBreak makes it
  // return TCL_BREAK).
  template <class F>
  Command command(F&& fn) {
    return register_command(adapt(std::forward<F>(fn)));
  }
  // Like command, but the command does nothing once `alive` has expired: for
  // callbacks of a window that Tk may still run after the window is gone.
  template <class F>
  Command command_while(std::weak_ptr<const void> alive, F&& fn) {
    return command([alive = std::move(alive), f = std::forward<F>(fn)](const Args& a) mutable {
      if (alive.expired()) return;
      if constexpr (std::is_invocable_v<F&, const Args&>)
        f(a);
      else
        f();
    });
  }
  // Registers `fn` under a fixed name (replacing a command of that name).
  template <class F>
  Command command_named(const std::string& name, F&& fn) {
    return register_command(adapt(std::forward<F>(fn)), name);
  }

  // Binds `fn` to `event` on `tag`. Each of `fields` ("%x", "%W", ...) is
  // substituted by Tk and reaches `fn` as one argument, in order. With `add`
  // the binding joins the tag's existing ones instead of replacing them. On a
  // shared tag (see is_shared_tag) it always joins them: several owners bind
  // there, and none may take another's binding away.
  template <class F>
  Binding bind(const std::string& tag, const std::string& event, std::vector<std::string> fields, F&& fn,
               bool add = false) {
    return make_binding(tag, event, fields, register_command(adapt(std::forward<F>(fn))), add);
  }

  // True for a tag that more than one owner binds on: "all", a class or any
  // other tag that is not a widget path, the root "." and every other
  // toplevel (whose bindings every widget inside it hears).
  bool is_shared_tag(const std::string& tag);

  // Timers. The callback runs once on the Tk thread unless the handle is
  // cancelled or destroyed first.
  [[nodiscard]] Timer after(int ms, std::function<void()> fn);
  [[nodiscard]] Timer after_idle(std::function<void()> fn);

  // Processes pending events (`update`), or only idle callbacks.
  void update();
  void update_idletasks();
  // Runs the event loop until the root window is destroyed.
  void mainloop();
  // True while the root window exists.
  bool alive() const;

  // Background errors reported through `bgerror` since the last call.
  std::vector<std::string> take_background_errors();
  // Logs an error that happened outside a Tcl call and queues it like one.
  void report_background_error(const std::string& message);

  // What Tcl's `exit` does: by default it destroys the root. The shell sets
  // its quit path here so quitting always passes its unsaved-changes question.
  void set_exit_handler(std::function<void()> fn);

  Marks& marks() { return *marks_; }

  // Per-interpreter data of other modules, in the manner of Tcl_SetAssocData:
  // one value per type T (use a type of the module's own), created with T{}
  // on first use and destroyed with the interpreter (after the root window,
  // while Tcl still runs). It can never be mistaken for another
  // interpreter's data, whatever addresses are reused later.
  template <class T>
  T& slot() {
    check_thread();
    auto& entry = slots_[std::type_index(typeid(T))];
    if (!entry) entry = std::make_shared<T>();
    return *static_cast<T*>(entry.get());
  }
  // The value of slot<T>() when it was created already, else null.
  template <class T>
  T* find_slot() const {
    check_thread();
    auto it = slots_.find(std::type_index(typeid(T)));
    return it == slots_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Number of commands evaluated through call()/call_words() so far (for
  // benchmarks and tests that count Tcl round trips).
  uint64_t call_count() const { return calls_; }

  // A fresh name with the given prefix, unique in this interpreter.
  std::string unique_name(std::string_view prefix);

  Tcl_Interp* raw() const { return interp_; }
  void check_thread() const;

  // Text of a Tcl value (C0 80 turned back into '\0').
  static std::string to_text(Tcl_Obj* obj);
  // A Tcl value from UTF-8 text ('\0' stored as C0 80).
  static Tcl_Obj* from_text(std::string_view s);

  using Handler = std::function<std::string(const Args&)>;

 private:
  template <class F>
  static Handler adapt(F&& fn) {
    if constexpr (std::is_invocable_v<F&, const Args&>) {
      using R = std::invoke_result_t<F&, const Args&>;
      if constexpr (std::is_void_v<R>) {
        return [f = std::forward<F>(fn)](const Args& a) mutable -> std::string {
          f(a);
          return {};
        };
      } else {
        return [f = std::forward<F>(fn)](const Args& a) mutable -> std::string { return std::string(f(a)); };
      }
    } else {
      using R = std::invoke_result_t<F&>;
      if constexpr (std::is_void_v<R>) {
        return [f = std::forward<F>(fn)](const Args&) mutable -> std::string {
          f();
          return {};
        };
      } else {
        return [f = std::forward<F>(fn)](const Args&) mutable -> std::string { return std::string(f()); };
      }
    }
  }

  Command register_command(Handler fn, std::string name = {});
  Timer schedule(bool idle, int ms, std::function<void()> fn);
  Binding make_binding(const std::string& tag, const std::string& event, const std::vector<std::string>& fields,
                       Command cmd, bool add);
  void log_ignored(const char* what) const;

  Tcl_Interp* interp_ = nullptr;
  std::thread::id thread_;
  uint64_t counter_ = 0;
  std::vector<std::string> background_errors_;
  std::function<void()> exit_handler_;
  std::unique_ptr<Marks> marks_;
  Command bgerror_cmd_, exit_cmd_;
  std::shared_ptr<bool> life_;  // true while the interpreter lives
  std::vector<std::weak_ptr<Timer::State>> timers_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
  uint64_t calls_ = 0;

  template <class T>
  friend class Var;
  friend class Binding;
  friend class Timer;
};

}  // namespace vantor::tk
