#pragma once
// The common part of the fake shells that the view tests hand their views:
// the SETs by side, and a record of every status line, guard and error. A
// test's own fake derives from it and adds what its views ask of it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/gui/view_host.h"
#include "vantor/operations.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::test_support {

// A bank of `entries` added to `s`; `on_disk` gives it a file path (a bank
// read from a file rather than made in memory).
inline std::shared_ptr<set_store::BankFile> add_bank(set_store::SetStore& s, std::string file, std::string cat,
                                                     std::vector<std::shared_ptr<set_store::Entry>> entries = {},
                                                     bool on_disk = true) {
  auto b = std::make_shared<set_store::BankFile>(
      set_store::BankFile{.filename = std::move(file), .cat = std::move(cat), .model = s.model});
  if (on_disk) b->filepath = "/disk/bank";
  b->entries = std::move(entries);
  s.banks.push_back(b);
  return b;
}

class FakeHostBase : public view_host::ViewHost {
 public:
  explicit FakeHostBase(tk::Interp& ip) : ip_(ip) {}

  tk::Interp& root_interp() override { return ip_; }
  std::string target_model_id() const override { return target; }
  std::shared_ptr<set_store::SetStore> session_set(std::string_view side) const override {
    auto it = sets.find(std::string(side));
    return it == sets.end() ? nullptr : it->second;
  }
  void status_set(std::string_view text, std::string_view kind) override {
    status.emplace_back(std::string(text), std::string(kind));
  }
  // Runs `action`, keeping the message of an OperationError it throws.
  bool _guard(std::string_view title, const std::function<void()>& action) override {
    guards.emplace_back(title);
    try {
      action();
      return true;
    } catch (const operations::OperationError& e) {
      errors.emplace_back(e.what());
      return false;
    }
  }

  std::string last_status() const { return status.empty() ? "" : status.back().first; }

  std::string target = "PA4X";
  std::map<std::string, std::shared_ptr<set_store::SetStore>> sets;
  std::vector<std::pair<std::string, std::string>> status;  // text, kind
  std::vector<std::string> guards, errors, calls;

 private:
  tk::Interp& ip_;
};

}  // namespace vantor::gui::test_support
