#pragma once
// How the RTAS wrapper names itself to the plug-in core: the core knows this
// vendor and product together as its RTAS host.
constexpr char kRtasHostVendor[] = "Quillon/Brosk Digital GmbH";
constexpr char kRtasHostProduct[] = "RTAS Wrapper";
