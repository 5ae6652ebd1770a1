#pragma once
// The Themes page of the main window: one card per offered theme with its
// name, its description, swatches of its main colours and an "Apply" button.
// The card of the theme in force says so. The page applies nothing itself: it
// hands the chosen name to the callback it is given.
//
// The cards follow the theme like every plain widget; the swatches keep
// their own colours. One page per path, on the Tk thread only; it must go
// before its interpreter.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vantor/tk/interp.h"

namespace vantor::gui::theme_gallery {

class ThemeGallery {
 public:
  // Builds the page in a new frame at `path` (not placed: the caller packs or
  // adds it). `apply` receives the name of the theme whose button was pressed.
  ThemeGallery(tk::Interp& tk, std::string path, std::function<void(const std::string&)> apply);
  ~ThemeGallery();
  ThemeGallery(const ThemeGallery&) = delete;
  ThemeGallery& operator=(const ThemeGallery&) = delete;

  const std::string frame;
  // Theme name -> its card, in the order of the theme list.
  std::vector<std::pair<std::string, std::string>> cards;

  // The title line of a card ("Brimlow" or "Brimlow (active)").
  std::string title(const std::string& card) const { return card + ".title"; }
  std::string apply_button(const std::string& card) const { return card + ".apply"; }
  // Marks the card of the theme in force.
  void refresh();

 private:
  tk::Interp& tk_;
  std::function<void(const std::string&)> apply_;
  std::vector<tk::Command> commands_;
};

}  // namespace vantor::gui::theme_gallery
