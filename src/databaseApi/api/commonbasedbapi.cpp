/*
 * Supplies the fixed intValue() that DatabaseBase and its descendants inherit.
 */
#include "databaseApi/api/commonbasedbapi.h"

int CommonBaseDbApi::intValue()
{
    return -1;
}
