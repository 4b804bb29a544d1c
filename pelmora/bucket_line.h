// The bucket line: 44 characters of fixed-width fields, as the split writes them and the sort
// reads them. Its field codecs are in field_codecs.h, its sort key in sort_key.h and the
// sorting of a list of lines in sort_list.h; this header brings all three.
#pragma once

#include "pelmora/field_codecs.h"
#include "pelmora/sort_key.h"
#include "pelmora/sort_list.h"
