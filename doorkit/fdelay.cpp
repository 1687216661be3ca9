// The millisecond delay. It sleeps on the monotonic clock instead of counting
// busy-loop iterations against the timer tick: on a shared host a busy wait
// would take the processor from the very node whose file we are waiting for.
#include "doorkit.h"
#include "platform.h"

// Returns the milliseconds actually waited (at most 65535).
uint16_t fdelay(uint16_t ms)
{
    if (ms == 0)
        return 0;
    uint64_t start = plat_msclock();
    plat_sleepms(ms);
    uint64_t spent = plat_msclock() - start;
    return spent > 65535 ? 65535 : (uint16_t)spent;
}
