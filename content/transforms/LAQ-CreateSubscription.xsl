<?xml version="1.0"?>
<!-- A device's alert settings to the subscription its local alert queue
     makes at the device: its status, polled, for the alert receiver, while
     alerts are enabled; without them no event, so the queue only reads. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" omit-xml-declaration="yes"/>
  <xsl:template match="/AlertSettings">
    <EventSubscription>
      <Notification><Input><URI>progID:ZEZOD.AlertReceiver</URI></Input></Notification>
      <ClientCookie>alerts</ClientCookie>
      <xsl:if test="string(@AlertsEnabled) = 'true'">
        <Event><XPath pollingRate="60">/Device/Status</XPath></Event>
      </xsl:if>
    </EventSubscription>
  </xsl:template>
</xsl:stylesheet>
