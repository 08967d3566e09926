/* The stand-in engine library: it renders the engine host's audio, sample i of utterance u being
   u * 1000 + i (as 16 bits), so that a test can tell utterances apart and see which path spoke. */
#include "engine_host.h"

#ifdef _WIN32
#define ZK4_EXPORT __declspec(dllexport)
#else
#define ZK4_EXPORT
#endif

ZK4_EXPORT int16_t Zk4Sample(int utterance, uint32_t index)
{
    return (int16_t)(uint16_t)(uint32_t)(utterance * 1000 + (int)index);
}

#ifdef _WIN32
/* The library's entry; it needs no set-up. */
int __stdcall Zk4Entry(void* instance, unsigned long reason, void* reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
#endif
