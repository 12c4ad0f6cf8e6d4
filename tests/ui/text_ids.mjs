// Every id the English table must hold, in its order: the names the screens and the
// translations are written against.
export const TEXT_IDS = `
home components roomsTab settings allAddons trayOpen trayQuit inGameDir launcherNew
launcherUpdate launcherUpdateBtn launcherUpdating launcherFail fwdOffer fwdOn fwdLater fwdDone
gnWhyClosed gnWhyStream gnWhyStreamNone gnWhySlow gnWhyBridge evTitle evNow evInM evInH news newsAll newsLess
newsLink noNews connecting newsRelLauncher newsRelPatches noGame noGameText getSteam getGame
browse rescan addonInfo addonVer addonNext addonLater addonSettings conflictActive
gameRunningAddons gameStartingAddons chipNew chipUpdated chipOpts cat_network cat_interface cat_gameplay
cat_experiment cat_other addonCheck addonChecking addonSame addonChangedN addonNew addonGone
addonChgVer addonOpts switchTo updateNow play install updating running cancel ready offline
checking downloading dlWaiting meta metaDone doneLine done doneRemoved doneBoth upToDate cancelled netChecking netTry netFail
starting gameAlreadyRunning gameBusy playAfterSync guardOff guardLoader guardStuck switching versions archiveH main mainNote
installedTag notInstalledShort needDl instant upTo youPlay notMain
launchEnded launchDetails noteClose offlineNone retryNow newsOffline chOffline gnNoneBuilt onTag nickStats nickSteam
chNoService onNoService fbNoService roomsNoService launchEndedLocal notStarted notStartedWhy
setGeneral gameFolder open language langDefault cache cacheNote usageTitle usage usageNote
behTitle muteMention closeQuits lanTitle lanShare repairTitle repair repairNote junkTitle junk
junkNote junkAsk junkText junkDo junkCancel junkDone junkNone junkFailed junkPart diagTitle diagName sendLogs
sendLogsNote logsSent sending sendLogsHome unTitle unBtn unNote unSure unDone unMoved keptOwn unKept unNot unPartly keptMoved stayUndeleted stayElsewhere stayUnread stayUnmoved stayUnwritten stayAddon andMore notMoved partlyRemoved partlyNote finishRemoval repairPlay failRemovalUnfinished netTab netTitle
netCheck netFiles netApi netMoscow netGermany netR2 netMs netNone netUsed netWait netNoteDone
netNoteOld mirror mirrors mirrorSaved mirrorCleared mirrorBad save gnTab gnTitle gnCheck gnChecking gnNote gnGame gnNever gnWhen
gnRelic gnRelicRelay gnRelicApi gnClosed gnNoRoute gnSlowMs gnStreamOk gnStreamCut gnStreamNone gnRelicOk gnRelicBad
gnRelicFwdOn gnRelicWait gnOwn gnFwd gnTickOn gnTickOff gnTickNone gnUdpMs gnUdpNone gnUdpNoRoute gnBurst
gnBurstCut gnTcpOk gnTcpCut gnTcpNone gnTcpNoRoute gnNearest gnNotUsed gnOwnPick gnOwnNone gnOwnOff gnOwnHow
gnFwdVia gnFwdNone gnFwdFit gnFwdOff gnFwdNotNeeded gnTcpInfo gnListLadder gnListBuiltin
gnPoland gnMoscow2 gnNoServers gnLobby gnLobbyConn gnLobbyNone gnLobbyDns gnLobbyStream gnLobbyCut
gnLobbyNoAns gnLobbyNoStream gnLobbyUsed gnLobbyPick gnLobbyRelic gnLobbyOff gnLobbyHow hotkeys
hkGrid hkGridNote hkMain hkAll hkGridShadow hkGrpObserver hkSearch hkReset hkHow hkSaved
hkUnsaved hkDup hkCustom hkNone hkAb hkUc1 hkUc2 hkUc3 hkPress hkTooLarge
hkUnsavedRetry hkNotSaved hkUnknownKey hkNoDocuments hkNotYet hkCfgNotLua hkCfgCode
hkCfgNameTwice hkCfgTwice hkCfgNoValue hkCfgNotPlain hkCfgNoTable hkCfgLongBracket hkCfgQuoted
hkCfgNumber hkCfgCharacter hkCfgField hkCfgDeep hkCfgByName hkCfgTooDeep hkKeysNotCertain hkGridUnknown
hkKeysCode hkKeysByName hkKeysNameTwice hkKeysTooDeep
roomsTitle roomsNote roomsNone
roomsErr roomsFree roomsVan roomsOther roomsObs roomsPw roomsJoin roomsJoinStart
roomsJoinRunning online onSearching onStateCreating onStatePlaying onNobody onOffline onLoading
onLadder onInMatchH onMin onWatcher onWatchers chMembers race_space_marines race_chaos_marines
race_eldar race_orks race_tyranids race_imperial_guard race_t_tau race_z_unecron
race_ordo_malleus race_random st_menu st_game st_search st_match chAll chDev chToday chYesterday
chNeedBrowser chNoSteam chLoginFail chLoginAs chWaiting chCancel prNote prGames prNoGames
chSending chNotSent chRetry chDelete chOrig chLogin chLogout chSignInToWrite chPlaceholder
chEmpty chLoading chNewer chOlder chOlderAgain chWaitLogin chSignedIn myStats fbName fbAttach fbSend fbPlaceholder fbEmpty fbSent fbDev
fbMe fbTooBig addonOffline openNoSteam openFail luSignature luNoUpdate luNoProgram luBadVersion
gnWhyNoRoute gnRelicNoRoute openDirFail
failDisk failDiskPath failDiskCause failDiskBare causeDenied causeReadOnly causeNoSpace causeIo causeNotFound causeTooMany causeInUse netConnect netDns netTimeout netDropped netTls failNet failNetBare failNoAnswer failTried failHttp failHttpBare failNoRanges failSignature failSignatureBare failSignatureFile failSignatureNone failExit failKeysBusy hkKeyUnsaved launchExit launchSignal notStartedNoProton notStartedNoExe
`.split(/\s+/).filter(Boolean);
