'use strict';
// Bytes that glibc's malloc has handed out and not had back, over all its
// arenas: what native code keeps, whatever the allocator holds mapped for
// reuse (which resident memory counts) or V8 maps itself (which it does not).
// Linux only; read through koffi, which a caller that configures koffi passes
// in, since koffi takes no configuration once it has loaded a library.
//
//   const mallocInUse = require('./malloc-in-use')();
//   const bytes = mallocInUse();

function mallocInUseReader(koffi = require('koffi')) {
  const libc = koffi.load('libc.so.6');
  const info = koffi.struct('mallinfo2', {
    arena: 'size_t', ordblks: 'size_t', smblks: 'size_t', hblks: 'size_t', hblkhd: 'size_t',
    usmblks: 'size_t', fsmblks: 'size_t', uordblks: 'size_t', fordblks: 'size_t', keepcost: 'size_t',
  });
  const mallinfo2 = libc.func('mallinfo2', info, []);
  return () => {
    const now = mallinfo2();
    return Number(now.uordblks) + Number(now.hblkhd);
  };
}

module.exports = mallocInUseReader;
