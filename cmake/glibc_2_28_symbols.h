/* Included first in every file of a portable build (cmake/libraries.cmake).
 *
 * glibc 2.29 gave these libm functions new symbol versions when it dropped
 * their old error-handling wrappers (_LIB_VERSION); the numbers they compute
 * are the same. A program built against a newer glibc would need the new
 * versions, which Debian 10's glibc 2.28 lacks, so the references are bound
 * to the versions every glibc since the first x86-64 one has. */
#if defined(__x86_64__) && defined(__linux__)
__asm__(".symver exp,exp@GLIBC_2.2.5");
__asm__(".symver exp2,exp2@GLIBC_2.2.5");
__asm__(".symver log,log@GLIBC_2.2.5");
__asm__(".symver log2,log2@GLIBC_2.2.5");
__asm__(".symver pow,pow@GLIBC_2.2.5");
#endif
