// Tests: a disk that fills up. Once Install() has run, every database file
// the embedded store opens goes through a thin layer over SQLite's own file
// access, which passes everything on until SetFull(true): from then on each
// write and each growth of a file fails as on a full disk (SQLITE_FULL),
// until SetFull(false). Files opened before Install() are not affected.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace docstore::embedded::testing {

// SQLite calls file access through plain function pointers, so all members are static and the
// layer's state is shared by the whole process. For each open file SQLite provides one piece of
// memory: File lies at its front and the real file object directly behind it. Each call finds the
// real one through R() and forwards to it.
class DiskFull {
 public:
  // Makes the layer SQLite's default file access (once per process).
  static void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
      // Looked up before the layer is registered; afterwards the default would be the layer itself
      // and every open would call itself without end.
      sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
      Real() = real;
      sqlite3_vfs& v = Vfs();
      // Copying the whole struct keeps the real functions for deleting, checking paths, time and
      // the rest; only opening is replaced.
      v = *real;
      v.zName = "diskfull";
      // SQLite allocates this many bytes per file, so it must cover the wrapper and the real file
      // object together.
      v.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
      v.xOpen = &Open;
      v.pNext = nullptr;
      sqlite3_vfs_register(&v, 1);
    });
  }
  // Takes effect on files already open too, since the flag is read at each write. It is atomic
  // because tests may set it while database threads write.
  static void SetFull(bool full) { Full().store(full); }
  static bool IsFull() { return Full().load(); }

 private:
  // base must stay the first member: SQLite holds a pointer to it, which is cast back to File.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };

  static std::atomic<bool>& Full() {
    static std::atomic<bool> full{false};
    return full;
  }
  static sqlite3_vfs*& Real() {
    static sqlite3_vfs* real = nullptr;
    return real;
  }
  static sqlite3_vfs& Vfs() {
    static sqlite3_vfs vfs;
    return vfs;
  }
  static sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* p = reinterpret_cast<File*>(f);
    // Clears both method pointers, so that an open that fails early leaves none set and SQLite
    // does not call xClose.
    std::memset(p, 0, sizeof(File));
    p->real = reinterpret_cast<sqlite3_file*>(p + 1);
    // The real open gets its own vfs, not the layer that SQLite passed in.
    const int rc = Real()->xOpen(Real(), name, p->real, flags, outFlags);
    // Decided by the real file's methods and not by rc: SQLite closes a file whose methods are set
    // even when opening it failed, and that close has to reach the real file.
    if (p->real->pMethods) p->base.pMethods = Methods(p->real->pMethods->iVersion);
    return rc;
  }

  static const sqlite3_io_methods* Methods(int version) {
    // One table per interface version, indexed 1 to 3 with entry 0 unused. They are static because
    // open files keep pointing at them.
    static sqlite3_io_methods m[4];
    static std::once_flag once;
    std::call_once(once, [] {
      for (int v = 1; v <= 3; ++v) {
        sqlite3_io_methods& x = m[v];
        x.iVersion = v;
        x.xClose = [](sqlite3_file* f) {
          sqlite3_file* r = R(f);
          const int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
          f->pMethods = nullptr;
          return rc;
        };
        x.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return R(f)->pMethods->xRead(R(f), b, n, o); };
        x.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
          // Refused before anything is passed on, so no part of the data reaches the file. Reads,
          // truncation and syncs still go through while the disk counts as full.
          if (IsFull()) return SQLITE_FULL;
          return R(f)->pMethods->xWrite(R(f), b, n, o);
        };
        x.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return R(f)->pMethods->xTruncate(R(f), s); };
        x.xSync = [](sqlite3_file* f, int fl) { return R(f)->pMethods->xSync(R(f), fl); };
        x.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return R(f)->pMethods->xFileSize(R(f), s); };
        x.xLock = [](sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); };
        x.xUnlock = [](sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); };
        x.xCheckReservedLock = [](sqlite3_file* f, int* o) { return R(f)->pMethods->xCheckReservedLock(R(f), o); };
        x.xFileControl = [](sqlite3_file* f, int op, void* a) {
          // Growing a file ahead of its writes needs room too.
          if (op == SQLITE_FCNTL_SIZE_HINT && IsFull()) return SQLITE_FULL;
          return R(f)->pMethods->xFileControl(R(f), op, a);
        };
        x.xSectorSize = [](sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); };
        x.xDeviceCharacteristics = [](sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); };
        // The version tells SQLite which methods exist: shared memory from 2, mapped reads from 3.
        // Offering more than the real file has would forward to functions it lacks.
        if (v >= 2) {
          x.xShmMap = [](sqlite3_file* f, int pg, int sz, int ext, void volatile** pp) {
            return R(f)->pMethods->xShmMap(R(f), pg, sz, ext, pp);
          };
          x.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return R(f)->pMethods->xShmLock(R(f), o, n, fl); };
          x.xShmBarrier = [](sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); };
          x.xShmUnmap = [](sqlite3_file* f, int d) { return R(f)->pMethods->xShmUnmap(R(f), d); };
        }
        if (v >= 3) {
          x.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** pp) {
            return R(f)->pMethods->xFetch(R(f), o, n, pp);
          };
          x.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return R(f)->pMethods->xUnfetch(R(f), o, p); };
        }
      }
    });
    // Clamped to the tables that exist: a version of 0 gives table 1, and 4 gives table 3, so
    // methods newer than those wrapped here are not offered.
    return &m[version < 1 ? 1 : version > 3 ? 3 : version];
  }
};

}  // namespace docstore::embedded::testing
