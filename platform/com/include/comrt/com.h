// comrt/com.h: the whole COM-like runtime in one include.
#pragma once

#include "comrt/apartment.h"
#include "comrt/bstr.h"
#include "comrt/classtable.h"
#include "comrt/connpoint.h"
#include "comrt/dispatch.h"
#include "comrt/errorinfo.h"
#include "comrt/git.h"
#include "comrt/guid.h"
#include "comrt/hresult.h"
#include "comrt/oledate.h"
#include "comrt/ptr.h"
#include "comrt/safearray.h"
#include "comrt/types.h"
#include "comrt/unknown.h"
#include "comrt/variant.h"
