/*
 * Implements the Photo handle over Tk's photo C API. The constructor creates a Tk photo image
 * under a fresh name through the interpreter. Each pixel method then looks the image up again by
 * that name with Tk_FindPhoto and works on the handle Tk returns. Every handle shares one bool
 * owned by the interpreter's PhotoLife slot, which turns false when the slot is destroyed with the
 * interpreter. Every method tests that flag first: width and height then return 0, clear and the
 * destructor do nothing, and put_rgba and get throw. Moves hand the interpreter, flag and name
 * across and leave the source with an empty name.
 */
#include "vantor/tk/photo.h"

#include <utility>

#include <tcl.h>
#include <tk.h>

namespace vantor::tk {
namespace {

// Lives in the interpreter's slots; it flags the photos of an interpreter
// that has gone, so their handles do not touch it.
struct PhotoLife {
  // Held through a shared_ptr so that handles still own the flag after the slot that set it to
  // false has been destroyed.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  ~PhotoLife() { *alive = false; }
};

// Throws rather than returning null, so no caller passes a null handle to Tk. This happens when
// the name was deleted by a script or names an image that is not a photo.
Tk_PhotoHandle find(Interp& interp, const std::string& name) {
  Tk_PhotoHandle h = Tk_FindPhoto(interp.raw(), name.c_str());
  if (!h) throw TclError("image \"" + name + "\" is not a photo image");
  return h;
}

}  // namespace

Photo::Photo(Interp& interp) : interp_(&interp), life_(interp.slot<PhotoLife>().alive) {
  name_ = interp.unique_name("vtr_photo");
  interp.call("image", "create", "photo", name_);
}

Photo::Photo(Photo&& other) noexcept
    : interp_(std::exchange(other.interp_, nullptr)), life_(std::move(other.life_)), name_(std::move(other.name_)) {
  other.name_.clear();
}

Photo& Photo::operator=(Photo&& other) noexcept {
  if (this != &other) {
    // The old image is moved into a temporary, so its destructor deletes that image when this
    // block ends, after the fields of `other` have been taken over.
    Photo gone(std::move(*this));
    interp_ = std::exchange(other.interp_, nullptr);
    life_ = std::move(other.life_);
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

Photo::~Photo() {
  // try_call, because a destructor must not throw: a failing delete is only logged.
  if (interp_ && life_ && *life_ && !name_.empty()) interp_->try_call("image", "delete", name_);
}

void Photo::put_rgba(int w, int h, const uint8_t* rgba) {
  if (!interp_ || !life_ || !*life_) throw TclError("the photo image has no interpreter");
  interp_->check_thread();
  Tk_PhotoHandle handle = find(*interp_, name_);
  Tk_PhotoImageBlock block{};
  // Tk's block field is a non-const pointer, hence the cast.
  block.pixelPtr = const_cast<unsigned char*>(rgba);
  block.width = w;
  block.height = h;
  // Each row is w pixels of 4 bytes, so a 3-pixel-wide image has rows 12 bytes apart. The offsets
  // 0 to 3 give red, green, blue and alpha in that order.
  block.pitch = w * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  // The image is sized first and then filled from (0, 0). On failure, Tk's message is taken from
  // the interpreter result.
  if (Tk_PhotoSetSize(interp_->raw(), handle, w, h) != TCL_OK ||
      Tk_PhotoPutBlock(interp_->raw(), handle, &block, 0, 0, w, h, TK_PHOTO_COMPOSITE_SET) != TCL_OK)
    throw TclError(Interp::to_text(Tcl_GetObjResult(interp_->raw())));
}

void Photo::clear() {
  if (!interp_ || !life_ || !*life_) return;
  interp_->check_thread();
  Tk_PhotoHandle handle = find(*interp_, name_);
  Tk_PhotoBlank(handle);
  // Blanking clears the pixels, and the 0 x 0 size makes width() and height() read 0 afterwards.
  // The result of the resize is not checked.
  Tk_PhotoSetSize(interp_->raw(), handle, 0, 0);
}

std::array<int, 4> Photo::get(int x, int y) const {
  if (!interp_ || !life_ || !*life_) throw TclError("the photo image has no interpreter");
  interp_->check_thread();
  Tk_PhotoHandle handle = find(*interp_, name_);
  Tk_PhotoImageBlock block{};
  Tk_PhotoGetImage(handle, &block);
  if (x < 0 || y < 0 || x >= block.width || y >= block.height) throw TclError("coordinates out of range");
  // For example, (2, 1) in an image with pitch 16 and pixelSize 4 starts 1*16 + 2*4 = 24 bytes in.
  // The channels are then read through Tk's own offsets rather than assumed to be RGBA.
  const unsigned char* p = block.pixelPtr + y * block.pitch + x * block.pixelSize;
  return {p[block.offset[0]], p[block.offset[1]], p[block.offset[2]], p[block.offset[3]]};
}

int Photo::width() const {
  int w = 0, h = 0;
  if (interp_ && life_ && *life_) Tk_PhotoGetSize(find(*interp_, name_), &w, &h);
  return w;
}

int Photo::height() const {
  int w = 0, h = 0;
  if (interp_ && life_ && *life_) Tk_PhotoGetSize(find(*interp_, name_), &w, &h);
  return h;
}

}  // namespace vantor::tk
