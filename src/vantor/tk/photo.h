#pragma once
// Photo images of the Tk layer: RGBA pixels handed to Tk through the C API
// (Tk_PhotoPutBlock), never through a script or a data text.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "vantor/tk/interp.h"

namespace vantor::tk {

// A Tk photo image owned by this handle: created on construction (under a
// fresh unique name), deleted on destruction unless the interpreter went
// first (an image whose interpreter has gone is inert). Tk thread only.
// Move-only.
class Photo {
 public:
  Photo() = default;
  explicit Photo(Interp& interp);
  Photo(const Photo&) = delete;
  Photo& operator=(const Photo&) = delete;
  Photo(Photo&& other) noexcept;
  Photo& operator=(Photo&& other) noexcept;
  ~Photo();

  // The image's name, to pass as `-image` ("" for an empty handle).
  const std::string& name() const { return name_; }

  // Replaces the whole image with `w` x `h` pixels of four bytes each (red,
  // green, blue, alpha; straight alpha; rows top to bottom), resizing it.
  // Throws TclError when Tk refuses (out of memory).
  void put_rgba(int w, int h, const uint8_t* rgba);

  // Empties the image (0 x 0).
  void clear();

  // The pixel (x, y) as Tk holds it: {r, g, b, a}.
  std::array<int, 4> get(int x, int y) const;
  int width() const;
  int height() const;

 private:
  Interp* interp_ = nullptr;
  std::shared_ptr<bool> life_;
  std::string name_;
};

}  // namespace vantor::tk
