/* The library the probe loads at run time from drive D:. */
__declspec(dllexport) int ProbeAdd(int left, int right)
{
    return left + right;
}
