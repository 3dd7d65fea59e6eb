// The store's own way to what an open base holds: for the files of
// src/store/ only, which keep its counts agreeing after every change.
#pragma once

#include "store/base.h"

namespace nerith::store {

struct access {
  static fields& of(base& fz) { return fz.f_; }
  static const fields& of(const base& fz) { return fz.f_; }
};

inline fields& held(base& fz) { return access::of(fz); }
inline const fields& held(const base& fz) { return access::of(fz); }

}  // namespace nerith::store
