// DosSetPriority for the calling thread: the idle-time class is SCHED_IDLE for that thread
// only, the regular class SCHED_OTHER.
#include "os2/dos/dos.h"
#include "os2/dos/layer.h"

#include <pthread.h>
#include <sched.h>

APIRET DosSetPriority(ULONG scope, ULONG ulClass, LONG delta, ULONG PorTid) {
  if (scope != PRTYS_THREAD || PorTid != 0) return ERROR_INVALID_PARAMETER;
  if (delta < -31 || delta > 31) return ERROR_INVALID_PARAMETER;
  sched_param param{};
  param.sched_priority = 0;
  int policy = 0;
  switch (ulClass) {
    case PRTYC_NOCHANGE: return NO_ERROR;  // a delta within the class has no Linux counterpart
    case PRTYC_IDLETIME: policy = SCHED_IDLE; break;
    case PRTYC_REGULAR: policy = SCHED_OTHER; break;
    default:
      return ERROR_INVALID_PARAMETER;  // time-critical classes need privileges we do not ask for
  }
  const int error = ::pthread_setschedparam(::pthread_self(), policy, &param);
  return error == 0 ? NO_ERROR : os2::layer::errorOfErrno(error);
}
