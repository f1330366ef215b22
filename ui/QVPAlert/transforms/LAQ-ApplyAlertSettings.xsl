<?xml version="1.0" encoding="UTF-8"?>
<!-- The device's alert settings applied to its LocalAlertQueue. Input: the
     archive fragment's element with the AlertSettings and the
     LocalAlertQueue among its children. Output: the LocalAlertQueue, each
     alert marked subscribed (alerts enabled, and a job alert when only job
     alerts are wanted) and how it is shown (notifyBy). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" omit-xml-declaration="yes" encoding="UTF-8"/>

  <xsl:variable name="settings" select="/*/AlertSettings[1]"/>
  <xsl:variable name="enabled" select="string($settings/@AlertsEnabled) = 'true'"/>
  <xsl:variable name="jobOnly" select="string($settings/@AlertsJobOnly) = 'true'"/>
  <xsl:variable name="popup" select="string($settings/@NotifyPopup) = 'true'"/>
  <xsl:variable name="rollup" select="string($settings/@NotifyRollup) = 'true'"/>

  <xsl:template match="/">
    <xsl:apply-templates select="/*/LocalAlertQueue[1]"/>
  </xsl:template>

  <xsl:template match="LocalAlertQueue">
    <LocalAlertQueue>
      <xsl:copy-of select="@*"/>
      <xsl:apply-templates select="Alert"/>
    </LocalAlertQueue>
  </xsl:template>

  <xsl:template match="Alert">
    <xsl:variable name="subscribed" select="$enabled and (not($jobOnly) or string(@category) = 'job')"/>
    <Alert>
      <xsl:copy-of select="@*[name() != 'subscribed' and name() != 'notifyBy']"/>
      <xsl:attribute name="subscribed">
        <xsl:value-of select="$subscribed"/>
      </xsl:attribute>
      <xsl:attribute name="notifyBy">
        <xsl:choose>
          <xsl:when test="not($subscribed)">none</xsl:when>
          <xsl:when test="$popup and (string(@severity) = 'error' or string(@severity) = 'critical')">popup</xsl:when>
          <xsl:when test="$rollup">rollup</xsl:when>
          <xsl:otherwise>none</xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
      <xsl:copy-of select="node()"/>
    </Alert>
  </xsl:template>
</xsl:stylesheet>
