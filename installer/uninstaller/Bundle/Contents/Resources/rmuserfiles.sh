/Users/Shared/Vantrel/com.morvex.TalvoZN.plist
